// Small movie fixtures and helpers shared by the movie tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "tools/moviegen/moviegen.h"

namespace mediatest {

// Frames whose every pixel differs from its neighbours and from the same pixel in the other
// frames; pixel (0, 0) of the top row of frame 0 is (b, g, r) = (10, 200, 30).
inline std::vector<MovieFrame> PatternFrames(int w, int h, int n) {
    std::vector<MovieFrame> frames(n);
    for (int f = 0; f < n; ++f) {
        MovieFrame& m = frames[f];
        m.width = w;
        m.height = h;
        m.bgr.resize(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &m.bgr[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = static_cast<uint8_t>(10 + 7 * x + 13 * y + 29 * f);
                p[1] = static_cast<uint8_t>(200 + 11 * x + 3 * y + 17 * f);
                p[2] = static_cast<uint8_t>(30 + x + y + 5 * f);
            }
    }
    return frames;
}

// Blue and green of the frame pixel that the planes call k = rowFromBottom * w + column.
inline uint8_t FrameBlue(const MovieFrame& m, int64_t k) {
    const int row = static_cast<int>(k / m.width), col = static_cast<int>(k % m.width);
    return m.bgr[(static_cast<size_t>(m.height - 1 - row) * m.width + col) * 3];
}
inline uint8_t FrameGreen(const MovieFrame& m, int64_t k) {
    const int row = static_cast<int>(k / m.width), col = static_cast<int>(k % m.width);
    return m.bgr[(static_cast<size_t>(m.height - 1 - row) * m.width + col) * 3 + 1];
}

inline bool HaveProgram(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// Runs a program; true when it ran and exited with 0. Its standard output goes to *output.
inline bool RunProgram(const QString& program, const QStringList& args, QString* output = nullptr,
                int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1)) return false;
    if (output) *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    if (exitCode) *exitCode = p.exitCode();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a program said as a user runs it from a shell: its exit status (-1 when it did not end by
// itself within two minutes) and its standard output and error.
struct Outcome {
    int status = -1;
    QString out, err;
};
inline Outcome RunProcess(const QString& program, const QStringList& args, const QString& workingDirectory = {},
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    if (!workingDirectory.isEmpty()) p.setWorkingDirectory(workingDirectory);
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return r;
    r.status = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline uint32_t Le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLe32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace mediatest
