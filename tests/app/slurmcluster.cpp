/*
 * Sets up a private single-node Slurm cluster for the tests and drives its commands. Start checks
 * for root and the programs, then writes a random munge key and a slurm.conf into a fresh
 * temporary folder. It starts munged, waits for its socket, starts slurmctld and slurmd, and polls
 * sinfo until the node is idle. Stop cancels queued jobs through the controller, then ends the
 * daemons in reverse start order and removes the folder. Run, Environment and WaitUntilEnded read
 * the conf path from dir_, so they reach the cluster only between a successful Start and Stop.
 */
#include "tests/app/slurmcluster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Slurm's daemons live in sbin, which a user's PATH may lack.
QString FindProgram(const QString& name) {
    // PATH is searched first; the sbin folders are tried only when that fails, and an empty string
    // means neither has the program.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Unavailable demands every one of these: the three daemons Start launches and the client commands
// that Run, Stop and the tests call.
const char* const kPrograms[] = {"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "squeue", "scancel", "scontrol"};

// A TCP port on this host that nothing listens on now (the kernel's choice for port 0).
int FreePort() {
    // Returns 0 when the socket cannot be made or bound, so a caller gets 0 rather than an error.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Binding to port 0 on loopback lets the kernel pick a port; getsockname reads it back and
    // ntohs turns it into host order before the socket is closed again.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

QString ShortHostName() {
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays NUL-terminated even if
    // gethostname truncates it.
    gethostname(name, sizeof name - 1);
    // Keeps only the part before the first dot, e.g. "node1.lab" becomes "node1", which is the
    // name written into NodeName and passed to slurmd -N.
    return QString::fromLocal8Bit(name).section(u'.', 0, 0);
}

// Memory of the machine in MiB, as slurmd counts it, less a margin so the node is not drained.
qint64 MemoryMiB() {
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly)) return 1024;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("MemTotal:")) return line.mid(9).trimmed().split(' ').first().toLongLong() / 1024 * 9 / 10;
    return 1024;
}

bool WriteFile(const QString& path, const QByteArray& bytes, QFile::Permissions mode) {
    QFile f(path);
    // Short-circuits, so the result is false when the open fails, when fewer bytes are written
    // than given, or when the permissions cannot be set. The mode is applied only after the bytes
    // are in.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.setPermissions(mode);
}
}  // namespace

QString SlurmCluster::Unavailable() {
    // Root is checked before the programs, so a non-root machine without Slurm reports only the
    // root reason.
    if (geteuid() != 0) return QStringLiteral("the Slurm tests need root to start a private cluster (slurmd runs jobs as their users)");
    QStringList missing;
    // Every missing program is gathered, so one message names them all.
    for (const char* p : kPrograms)
        if (FindProgram(QString::fromLatin1(p)).isEmpty()) missing << QString::fromLatin1(p);
    if (!missing.isEmpty())
        return QStringLiteral("Slurm is not installed (%1 missing; scripts/setup.sh installs slurmctld, slurmd, "
                              "slurm-client and munge)")
            .arg(missing.join(u", "));
    return QString();
}

bool SlurmCluster::StartDaemon(const QString& program, const QStringList& args, QString* why) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(Environment());
    // Standard output goes to "<program>.out" in the cluster folder and standard error is appended
    // to the same file; Logs reads these files back.
    p->setStandardOutputFile(dir_->filePath(QFileInfo(program).fileName() + QStringLiteral(".out")));
    p->setStandardErrorFile(dir_->filePath(QFileInfo(program).fileName() + QStringLiteral(".out")), QIODevice::Append);
    // A test program that dies takes its daemons along.
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p->start(FindProgram(program), args);
    // A daemon that fails to start is dropped with its QProcess and never enters daemons_, so Stop
    // only ever terminates processes that did start.
    if (!p->waitForStarted(10000)) {
        *why = QStringLiteral("cannot start %1: %2").arg(program, p->errorString());
        return false;
    }
    // The push order is the start order, and Stop relies on it: index 1 is slurmctld.
    daemons_.push_back(std::move(p));
    return true;
}

bool SlurmCluster::Start(QString* why) {
    if (const QString no = Unavailable(); !no.isEmpty()) {
        *why = no;
        return false;
    }
    // QTemporaryDir fills in the XXXXXX and by default removes the folder and its contents when
    // destroyed, which is how Stop cleans up.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnix-slurm-XXXXXX"));
    if (!dir_->isValid()) {
        *why = QStringLiteral("cannot make a temporary folder: %1").arg(dir_->errorString());
        // Resetting makes ConfFile and Folder return empty strings again.
        dir_.reset();
        return false;
    }
    const QString d = dir_->path();
    // munged wants its socket's folder open to all for the clients.
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // The mkdir results are not checked; a missing subfolder shows up later as a failed write or a
    // daemon that does not come up.
    for (const char* sub : {"munge", "state", "spool", "log"}) QDir(d).mkdir(QString::fromLatin1(sub));
    QFile::setPermissions(d + QStringLiteral("/munge"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);

    QByteArray key(1024, 0);
    // 1024 bytes are 256 quint32 values, so key.size() / 4 words fill the whole key with system
    // randomness.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
    const QString socketPath = d + QStringLiteral("/munge/socket");
    const QString host = ShortHostName();
    const int ctldPort = FreePort();
    int slurmdPort = FreePort();
    while (slurmdPort == ctldPort) slurmdPort = FreePort();
    // QString::arg fills the lowest remaining marker. The host fills every %1, the two ports fill
    // %2 and %3, the two-string arg fills %4 with the socket and each %5 with the folder, then the
    // CPU count (at least 1) and the memory fill %6 and %7.
    const QString conf = QStringLiteral(
                             "ClusterName=tarnixtest\n"
                             "SlurmctldHost=%1(127.0.0.1)\n"
                             "SlurmctldPort=%2\n"
                             "SlurmdPort=%3\n"
                             "AuthType=auth/munge\n"
                             "CredType=cred/munge\n"
                             "AuthInfo=socket=%4\n"
                             "SlurmUser=root\n"
                             "SlurmdUser=root\n"
                             "StateSaveLocation=%5/state\n"
                             "SlurmdSpoolDir=%5/spool\n"
                             "SlurmctldPidFile=%5/slurmctld.pid\n"
                             "SlurmdPidFile=%5/slurmd.pid\n"
                             "SlurmctldLogFile=%5/log/slurmctld.log\n"
                             "SlurmdLogFile=%5/log/slurmd.log\n"
                             "ProctrackType=proctrack/linuxproc\n"
                             "TaskPlugin=task/none\n"
                             "JobAcctGatherType=jobacct_gather/none\n"
                             "AccountingStorageType=accounting_storage/none\n"
                             "JobCompType=jobcomp/none\n"
                             "SchedulerType=sched/builtin\n"
                             "SelectType=select/cons_tres\n"
                             "SelectTypeParameters=CR_CPU\n"
                             "MpiDefault=none\n"
                             "ReturnToService=2\n"
                             "MailProg=/bin/true\n"
                             "NodeName=%1 NodeAddr=127.0.0.1 CPUs=%6 RealMemory=%7 State=UNKNOWN\n"
                             "PartitionName=tarnix Nodes=%1 Default=YES MaxTime=INFINITE State=UP\n")
                             .arg(host)
                             .arg(ctldPort)
                             .arg(slurmdPort)
                             .arg(socketPath, d)
                             .arg(std::max(1, QThread::idealThreadCount()))
                             .arg(MemoryMiB());
    // The key is readable by its owner only, while slurm.conf is readable by all. On failure, Stop
    // finds no daemons yet and just removes the folder.
    if (!WriteFile(d + QStringLiteral("/munge/munge.key"), key, QFile::ReadOwner | QFile::WriteOwner) ||
        !WriteFile(ConfFile(), conf.toLocal8Bit(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
        *why = QStringLiteral("cannot write the cluster's files into %1").arg(d);
        Stop();
        return false;
    }
    const QString m = d + QStringLiteral("/munge/");
    // The steps are chained with &&, so each starts only when the ones before succeeded, and the
    // step that fails writes *why.
    const bool started =
        StartDaemon(QStringLiteral("munged"),
                    {QStringLiteral("--foreground"), QStringLiteral("--force"), QStringLiteral("--socket=") + socketPath,
                     QStringLiteral("--key-file=") + m + QStringLiteral("munge.key"),
                     QStringLiteral("--log-file=") + m + QStringLiteral("munged.log"),
                     QStringLiteral("--pid-file=") + m + QStringLiteral("munged.pid"),
                     QStringLiteral("--seed-file=") + m + QStringLiteral("munged.seed")},
                    why) &&
        [&] {
            // The Slurm daemons authenticate through the socket as soon as they start.
            QElapsedTimer t;
            t.start();
            while (!QFile::exists(socketPath) && t.elapsed() < 10000) QThread::msleep(20);
            if (QFile::exists(socketPath)) return true;
            *why = QStringLiteral("munged did not open its socket");
            return false;
        }() &&
        StartDaemon(QStringLiteral("slurmctld"), {QStringLiteral("-D"), QStringLiteral("-i"), QStringLiteral("-f"), ConfFile()}, why) &&
        StartDaemon(QStringLiteral("slurmd"), {QStringLiteral("-D"), QStringLiteral("-N"), host, QStringLiteral("-f"), ConfFile()}, why);
    if (started) {
        QElapsedTimer t;
        t.start();
        // Allows up to 60 s for the node to report idle, polling every 200 ms.
        while (t.elapsed() < 60000) {
            bool dead = false;
            for (const auto& p : daemons_) dead = dead || p->state() == QProcess::NotRunning;
            // Any exited daemon ends the wait at once, since the node would never become idle.
            if (dead) break;
            // -h drops the header and %T prints only the node state; with a single node the whole
            // trimmed output must equal "idle".
            const QByteArray state = Run(QStringLiteral("sinfo"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%T")}).trimmed();
            if (state == "idle") return true;
            QThread::msleep(200);
        }
        *why = QStringLiteral("the node did not become idle");
    }
    *why += QStringLiteral("\n") + Logs();
    Stop();
    return false;
}

QString SlurmCluster::Logs() const {
    QString text;
    for (const char* f : {"munged.out", "munge/munged.log", "slurmctld.out", "log/slurmctld.log", "slurmd.out", "log/slurmd.log"}) {
        QFile file(dir_->filePath(QString::fromLatin1(f)));
        // Only the last 3000 bytes of each file that exists are kept; files that cannot be opened
        // are skipped.
        if (file.open(QIODevice::ReadOnly)) text += QStringLiteral("== %1\n").arg(f) + QString::fromLocal8Bit(file.readAll().right(3000));
    }
    return text;
}

void SlurmCluster::Stop() {
    // squeue and scancel need the controller, so jobs are cancelled only when slurmctld (index 1)
    // is still running.
    if (daemons_.size() >= 2 && daemons_[1]->state() == QProcess::Running) {
        QStringList jobs;
        // -h and %A give one job id per line with no header; blank lines are skipped.
        for (const QByteArray& id : Run(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%A")}).split('\n'))
            if (!id.trimmed().isEmpty()) jobs << QString::fromLatin1(id.trimmed());
        if (!jobs.isEmpty()) {
            Run(QStringLiteral("scancel"), jobs);
            // The result is ignored: after at most 30 s the daemons are stopped either way.
            WaitUntilEnded(jobs, 30000);
        }
    }
    // Reverse order: the node, the controller, then the authentication they use.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        QProcess& p = **it;
        if (p.state() == QProcess::NotRunning) continue;
        // SIGTERM comes first with 15 s to exit, then SIGKILL with 5 s more.
        p.terminate();
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    daemons_.clear();
    // With daemons_ cleared and dir_ gone, the destructor's own Stop after an explicit one skips
    // both loops and changes nothing.
    dir_.reset();
}

QProcessEnvironment SlurmCluster::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // SLURM_CONF makes the Slurm commands read this cluster's slurm.conf instead of the system
    // one.
    env.insert(QStringLiteral("SLURM_CONF"), ConfFile());
    return env;
}

QByteArray SlurmCluster::Run(const QString& program, const QStringList& args, int* exitCode, QByteArray* err) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(FindProgram(program), args);
    const bool finished = p.waitForFinished(60000);
    // *exitCode is -1 when the command did not finish within 60 s, could not start, or did not
    // exit normally.
    if (exitCode) *exitCode = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err) *err = p.readAllStandardError();
    return p.readAllStandardOutput();
}

// Lists the ids comma-joined to squeue, e.g. {"12","13"} as "-j 12,13", every 250 ms until squeue
// lists none of them or fails.
bool SlurmCluster::WaitUntilEnded(const QStringList& jobIds, int timeoutMs) const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        int code = 0;
        const QByteArray out = Run(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-o"), QStringLiteral("%A"),
                                                             QStringLiteral("-j"), jobIds.join(u',')},
                                   &code);
        // squeue refuses ids the controller has forgotten: those have ended as well.
        if (code != 0 || out.trimmed().isEmpty()) return true;
        QThread::msleep(250);
    }
    return false;
}
