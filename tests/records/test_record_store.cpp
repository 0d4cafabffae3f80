#include "records/RecordStore.h"

#include "PrivatePostgres.h"

#include <QMutex>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QtTest>

using namespace zq::records;
using Indices = QList<qint64>;

namespace
{

SerialSource source(const QString &series, qint64 count, std::optional<qint64> limit = {})
{
    const auto text = [](qint64 i) { return QStringLiteral("SN%1").arg(i, 4, 10, QChar('0')); };
    return {series, count, text, QStringLiteral("job-a"), limit};
}

UnitRecord unit(const QString &serial, FailureClass failure = FailureClass::None, int minute = 0)
{
    UnitRecord r;
    r.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.started = QDateTime(QDate(2024, 5, 1), QTime(8, minute, 0, 125), Qt::UTC);
    r.ended = r.started.addMSecs(2500);
    r.station = r.operatorName = "st1";
    r.jobHash = "job-a";
    r.serial = serial;
    r.boardId = 0xA1B2C3D4u;
    r.failure = failure;
    r.writeMs = 812;
    return r;
}

Indices indices(const QList<Reservation> &reservations)
{
    Indices found;
    for (const Reservation &r : reservations)
        found << r.index;
    return found;
}

// Plain SQL through a connection of its own, as someone editing the store by hand would.
bool tamper(const StoreAddress &a, const QString &statement)
{
    bool ok = false;
    {
        const bool lite = a.kind == StoreAddress::Kind::SQLite;
        QSqlDatabase db = QSqlDatabase::addDatabase(lite ? "QSQLITE" : "QPSQL", "tamper");
        db.setDatabaseName(lite ? a.path : a.database);
        db.setHostName(a.host);
        db.setUserName(a.user);
        ok = db.open() && QSqlQuery(db).exec(statement);
    }
    QSqlDatabase::removeDatabase("tamper");
    return ok;
}

} // namespace

class RecordStoreTest : public QObject
{
    Q_OBJECT
    QTemporaryDir home_;
    PrivatePostgres server_;
    int stores_ = 0;
    StoreAddress address_;
    std::unique_ptr<RecordStore> store_;
    QString error_;
    const StationIdentity me_{"st1", "host1", 300};

public:
    // Before anything reads it: nothing of the tests reaches the real data folder.
    RecordStoreTest() { qputenv("XDG_DATA_HOME", home_.path().toUtf8()); }

    void backends()
    {
        QTest::addColumn<int>("unused");
        QTest::newRow("sqlite") << 0;
        QTest::newRow("postgresql") << 0;
    }

private slots:
    void initTestCase() { QVERIFY2(server_.start(), qPrintable(server_.error())); }

    // A fresh store of the row's kind for each test that runs on both.
    void init()
    {
        const QString backend = QTest::currentDataTag(), name = QString("t%1").arg(++stores_);
        if (backend != "sqlite" && backend != "postgresql")
            return;
        QVERIFY2(backend == "sqlite" || server_.createDatabase(name), qPrintable(server_.error()));
        address_ = *parseStoreAddress(backend == "sqlite" ? home_.path() + "/s/" + name
                                                          : server_.connectionString(name),
                                      &error_);
        store_ = RecordStore::open(address_, &error_);
        QVERIFY2(store_, qPrintable(error_));
    }
    void cleanup() { store_.reset(); }

    void allocation_data() { backends(); }
    void allocation()
    {
        QList<Reservation> got;
        for (int i = 0; i < 3; ++i)
            got << store_->reserve(source("A", 5), me_, &error_).value();
        QCOMPARE(indices(got), Indices({0, 1, 2}));
        QCOMPARE(got[2].serial, QString("SN0002"));
        UnitRecord passed = unit("SN0000"), idle = unit("SN0001", FailureClass::NoTarget),
                   broken = unit("SN0002", FailureClass::WriteFailed);
        QVERIFY(store_->finish(passed, got[0], SerialOutcome::Used, &error_));
        QVERIFY(store_->finish(idle, got[1], SerialOutcome::Released, &error_));
        QVERIFY(store_->finish(broken, got[2], SerialOutcome::Voided, &error_));
        for (qint64 expected : {1, 3, 4}) // the released one first, then fresh ones
            QCOMPARE(store_->reserve(source("A", 5), me_, &error_)->index, expected);
        QVERIFY(!store_->reserve(source("A", 5), me_, &error_));
        QCOMPARE(error_, QString("the serial numbers of series A are used up (5 handed out)"));
        QCOMPARE(indices(store_->serials("A", "voided", &error_)), Indices({2}));
        QCOMPARE(indices(store_->serials("A", "reserved", &error_)), Indices({1, 3, 4}));
        QCOMPARE(*store_->passedCount("job-a", &error_), 1);
        QVERIFY(!store_->reserve(source("B", 100, 4), me_, &error_));
        QCOMPARE(error_, QString("the job's limit of 4 units is reached (1 passed, 3 reserved)"));
        QCOMPARE(store_->reserve(source("B", 100, 5), me_, &error_)->serial, QString("SN0000"));
        store_.reset();
        // Opened again, the schema is there and so is everything above; another version is not.
        QCOMPARE(RecordStore::open(address_, &error_)->serials("A", "", &error_).size(), 5);
        QVERIFY(tamper(address_, "update zq_meta set value = '2' where key = 'schema_version'"));
        QVERIFY(!RecordStore::open(address_, &error_));
        QVERIFY2(error_.endsWith("holds records schema version 2; this zqprog reads version 1"),
                 qPrintable(error_));
    }

    void concurrency_data() { backends(); }
    void concurrency()
    {
        QMutex mutex;
        Indices taken;
        QStringList errors;
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&, t] {
                QString e;
                const auto own = RecordStore::open(address_, &e);
                const StationIdentity by{QString("st%1").arg(t), "host1", 100 + t};
                for (int i = 0; i < 25 && own; ++i) {
                    const auto r = own->reserve(source("C", 1000), by, &e);
                    UnitRecord u = unit(r ? r->serial : QString());
                    if (!r || !own->finish(u, r, SerialOutcome::Used, &e))
                        break;
                    QMutexLocker lock(&mutex);
                    taken << r->index;
                }
                QMutexLocker lock(&mutex);
                errors << e;
            });
            threads.last()->start();
        }
        for (QThread *thread : threads)
            thread->wait();
        qDeleteAll(threads);
        QCOMPARE(errors.join(""), QString());
        std::sort(taken.begin(), taken.end());
        for (int i = 0; i < 100; ++i)
            QCOMPARE(taken.value(i, -1), qint64(i));
        QCOMPARE(taken.size(), 100);
        const ChainCheck check = store_->verify(&error_);
        QVERIFY2(check.intact, qPrintable(check.problem + error_));
        QCOMPARE(check.records, 100);
        QCOMPARE(store_->serials("C", "used", &error_).size(), 100);
    }

    void chain_data() { backends(); }
    void chain()
    {
        QList<UnitRecord> records;
        for (int i = 0; i < 5; ++i) {
            const auto failure = i == 2 ? FailureClass::CheckMismatch : FailureClass::None;
            records << unit(QString("SN%1").arg(i), failure, i);
            QVERIFY2(store_->finish(records.last(), {}, SerialOutcome::Used, &error_),
                     qPrintable(error_));
        }
        QCOMPARE(records[4].id, qint64(5));
        QVERIFY(records[0].previousHash.isEmpty());
        QCOMPARE(records[1].previousHash, records[0].hash);
        const QList<UnitRecord> all = store_->list({}, &error_);
        QCOMPARE(all.value(0).id, qint64(5)); // newest first
        QCOMPARE(all.value(4).started, records[0].started);
        QCOMPARE(all.value(4).boardId, records[0].boardId);
        QCOMPARE(all.value(4).checkMs, std::optional<qint64>());
        QCOMPARE(all.value(4).hash, records[0].hash);
        RecordFilter filter;
        filter.passed = false;
        QCOMPARE(store_->list(filter, &error_).value(0).failure, FailureClass::CheckMismatch);
        filter = {"", {}, "job", "st1", true, {}, records[3].started, {}, 1};
        QCOMPARE(store_->list(filter, &error_).value(0).id, qint64(5));
        QVERIFY(store_->verify(&error_).intact);

        QVERIFY(tamper(address_, "update zq_records set operator = 'eve' where id = 3"));
        ChainCheck check = store_->verify(&error_);
        QVERIFY(!check.intact && check.firstBadId == 3 && check.records == 5);
        QCOMPARE(check.problem, QString("record 3 was changed (its hash no longer matches its "
                                        "content)"));
        QVERIFY(tamper(address_, "update zq_records set operator = 'st1' where id = 3"));
        QVERIFY(store_->verify(&error_).intact);
        QVERIFY(tamper(address_, "delete from zq_records where id = 5"));
        QCOMPARE(store_->verify(&error_).problem,
                 QString("the last records were removed (the chain ends at record 4, its head "
                         "says 5 records ending at record 5)"));
        QVERIFY(tamper(address_, "delete from zq_records where id = 2"));
        check = store_->verify(&error_);
        QCOMPARE(check.firstBadId, qint64(3));
        QCOMPARE(check.problem, QString("a record was removed or inserted before record 3 (it "
                                        "does not follow record 1)"));
    }

    void abandoned_data() { backends(); }
    void abandoned()
    {
        for (qint64 pid : {301, 302, 303, 300}) // gone, alive, on another host, this process
            QVERIFY(store_->reserve(source("D", 10), {"st1", pid == 303 ? "host2" : "host1", pid},
                                    &error_));
        const auto alive = [](qint64 pid) { return pid == 302; };
        const QList<Reservation> voided = store_->voidAbandoned(me_, alive, &error_);
        QCOMPARE(indices(voided), Indices({0}));
        QCOMPARE(voided[0].by.pid, qint64(301));
        QCOMPARE(indices(store_->serials("D", "reserved", &error_)), Indices({1, 2, 3}));
        QVERIFY(store_->voidAbandoned(me_, alive, &error_).isEmpty());
        // The dead process's late record cannot bring its voided number back.
        UnitRecord late = unit(voided[0].serial, FailureClass::NoTarget);
        QVERIFY(store_->finish(late, voided[0], SerialOutcome::Released, &error_));
        QCOMPARE(indices(store_->serials("D", "voided", &error_)), Indices({0}));
        QCOMPARE(store_->reserve(source("D", 10), me_, &error_)->index, qint64(4));
    }

    void spool_data() { backends(); }
    void spool()
    {
        Spool spool(address_);
        QVERIFY(spool.path().startsWith(home_.path() + "/zq-programmer/spool/"));
        const auto r1 = store_->reserve(source("E", 10), me_, &error_);
        const auto r2 = store_->reserve(source("E", 10), me_, &error_);
        UnitRecord a = unit(r1->serial), b = unit(r2->serial, FailureClass::NoReply);
        QVERIFY(spool.add(a, r1, SerialOutcome::Used, &error_));
        QVERIFY(spool.add(b, r2, SerialOutcome::Released, &error_));
        QCOMPARE(spool.pending(&error_), 2);
        QCOMPARE(spool.forward(*store_, &error_), std::optional<int>(2));
        QCOMPARE(spool.pending(&error_), 0);
        QVERIFY(!QFile::exists(spool.path()));
        QCOMPARE(indices(store_->serials("E", "used", &error_)), Indices({0}));
        QCOMPARE(indices(store_->serials("E", "released", &error_)), Indices({1}));
        // A crash between storing and rewriting leaves the line behind: it is stored once.
        QVERIFY(spool.add(a, r1, SerialOutcome::Used, &error_));
        QCOMPARE(spool.forward(*store_, &error_), std::optional<int>(1));
        QCOMPARE(store_->verify(&error_).records, qint64(2));
        // A line that is no record stays, and so does everything after it.
        QFile file(spool.path());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"uuid\": \"torn") > 0);
        file.close();
        QVERIFY(spool.add(b, r2, SerialOutcome::Released, &error_));
        QCOMPARE(spool.forward(*store_, &error_), std::optional<int>());
        QVERIFY2(error_.startsWith("line 1 of the spool"), qPrintable(error_));
        QCOMPARE(spool.pending(&error_), 2);
    }

    void addresses()
    {
        // What the text gives (display|password|options), or the error.
        const QList<QPair<QString, QString>> cases{
            {"postgresql://zq:s%40c@db.line:5433/line?sslmode=require&application_name=st%201",
             "postgresql://zq@db.line:5433/line|s@c|sslmode=require application_name='st 1'"},
            {"postgres://zq@%2Ftmp%2Fpg/postgres", "postgresql://zq@/tmp/pg/postgres||"},
            {"postgresql:///line?host=/run/pg", "postgresql:///run/pg/line||"},
            {"postgresql://[::1]:5432/db", "postgresql://[::1]:5432/db||"},
            {"host=/p dbname = l user=zq password='a \\'b'", "postgresql://zq@/p/l|a 'b|"},
            {"/data/a=b.sqlite", "/data/a=b.sqlite||"},
            {"postgresql://h:x/db", "postgresql URL: port 'x' is not a number"},
            {"postgresql://h/db?foo=1", "postgresql URL: unknown parameter 'foo'"},
            {"postgresql://h/d%zz", "postgresql URL: bad percent escape in the database name"},
            {"host=/p dbnme=l", "unknown key 'dbnme' in the PostgreSQL connection string"},
            {"host='/p", "the value of 'host' has no closing quote in the PostgreSQL connection "
                         "string"},
            {" ", "no records store given (a file, a postgresql:// URL or a libpq key=value "
                  "string)"},
        };
        for (const auto &[text, expected] : cases) {
            const auto a = parseStoreAddress(text, &error_);
            QCOMPARE(a ? a->display() + '|' + a->password + '|' + a->options : error_, expected);
        }
        const auto key = [&](const QString &text) {
            return parseStoreAddress(text, &error_)->spoolKey();
        };
        QCOMPARE(key("records.sqlite"), key(QDir::currentPath() + "/./records.sqlite"));
        QCOMPARE(key("host=/p user=zq dbname=l"), key("postgresql://zq@%2Fp:5432/l"));
        QVERIFY(key("host=/p user=zq dbname=l") != key("host=/p user=zq dbname=l2"));
        QCOMPARE(defaultStorePath(), home_.path() + "/zq-programmer/records.sqlite");
        const auto nowhere = parseStoreAddress("host=" + home_.path() + "/none user=zq", &error_);
        QVERIFY(!RecordStore::open(*nowhere, &error_));
        QVERIFY2(error_.startsWith("cannot reach postgresql://zq@" + home_.path() + "/none/: "),
                 qPrintable(error_));
    }
};

QTEST_GUILESS_MAIN(RecordStoreTest)
#include "test_record_store.moc"
