// Folder runs on Slurm, against a private single-node cluster shared by the tests of this program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "tests/app/slurmcluster.h"

namespace {

class SlurmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = SlurmCluster::Unavailable();
        if (!skip_.isEmpty()) return;
        cluster_ = new SlurmCluster;
        if (!cluster_->Start(&failure_)) {
            delete cluster_;
            cluster_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.isEmpty()) GTEST_SKIP() << skip_.toStdString();
        ASSERT_NE(cluster_, nullptr) << "the private Slurm cluster did not start: " << failure_.toStdString();
    }
    static SlurmCluster* cluster_;
    static QString skip_, failure_;
};
SlurmCluster* SlurmTest::cluster_ = nullptr;
QString SlurmTest::skip_, SlurmTest::failure_;

TEST_F(SlurmTest, Smoke) {
    int code = 0;
    QByteArray err;
    const QByteArray id = cluster_->Run("sbatch", {"--parsable", "--wrap", "true", "-o", "/dev/null"}, &code, &err).trimmed();
    ASSERT_EQ(code, 0) << err.toStdString();
    EXPECT_TRUE(cluster_->WaitUntilEnded({QString::fromLatin1(id)}, 60000));
}

}  // namespace
