// A private single-node Slurm for the tests: munged, slurmctld and slurmd of its own, started from
// a slurm.conf in a temporary folder (this host as controller and as the one node with the
// machine's CPUs, proctrack/linuxproc, task/none, no accounting; munged on its own socket named by
// AuthInfo, the two Slurm daemons on free ports of their own), so that it never touches a cluster
// the machine may belong to. The daemons run in the foreground as children of the test program and
// get SIGTERM when it dies; Stop() cancels the cluster's jobs and ends exactly those daemons.
// Needs root (slurmd runs jobs as their user) and Debian's slurmctld, slurmd, slurm-client, munge.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class SlurmCluster {
public:
    SlurmCluster() = default;
    ~SlurmCluster() { Stop(); }
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    // Why this machine cannot run the cluster at all (not root, a program missing); "" when it can.
    static QString Unavailable();

    // Starts the daemons and waits until sinfo shows the node idle. False with *why (and the
    // daemons' logs) when they do not come up; nothing is left running then.
    bool Start(QString* why);
    // Cancels the cluster's jobs, waits a little for them to end, then ends the daemons it started.
    void Stop();

    // The environment for Slurm's commands and for programs that call them: SLURM_CONF set.
    QProcessEnvironment Environment() const;
    QString ConfFile() const { return dir_ ? dir_->filePath(QStringLiteral("slurm.conf")) : QString(); }
    QString Folder() const { return dir_ ? dir_->path() : QString(); }

    // Runs one of Slurm's commands against the cluster; its standard output (and error in *err).
    QByteArray Run(const QString& program, const QStringList& args, int* exitCode = nullptr, QByteArray* err = nullptr) const;
    // Waits until none of these jobs is pending or running any more; false after timeoutMs.
    bool WaitUntilEnded(const QStringList& jobIds, int timeoutMs) const;

private:
    QString Logs() const;
    bool StartDaemon(const QString& program, const QStringList& args, QString* why);

    std::unique_ptr<QTemporaryDir> dir_;
    std::vector<std::unique_ptr<QProcess>> daemons_;  // in start order: munged, slurmctld, slurmd
};
