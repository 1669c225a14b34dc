#include "app/commandline.h"

#include <cstdio>

QString UsageText() {
    return QStringLiteral(
        "Usage:\n"
        "  tarnix [MOVIE.avi ...]                 open the program with these movies loaded\n"
        "  tarnix evaluate MOVIE.avi [options]    load, detect, evaluate; write the result file and workbook\n"
        "  tarnix --help | --version\n"
        "\n"
        "Options of evaluate (default: the whole movie and the default of every control):\n"
        "  --start N  --stop N                    frame range (1-based)\n"
        "  --low-cutoff N  --nucleus-level N  --high-cutoff N\n"
        "  --min-size N  --max-size N             nucleus size limits in pixels\n"
        "  --delta X                              threshold of the last three result columns\n"
        "  --out-dir DIR                          folder of both files (default: the movie's)\n");
}

bool ParseCommandLine(int argc, char** argv, CommandLine& cmd, QString* error) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (!args.isEmpty() && args.first() == "folder") {
        *error = "the folder run is not available on the command line yet";
        return false;
    }
    if (!args.isEmpty() && args.first() == "evaluate") {
        cmd.command = CommandLine::Evaluate;
        args.removeFirst();
    }
    auto intOption = [&](const QString& name, qsizetype& i, std::optional<int>& target) {
        if (i + 1 >= args.size()) {
            *error = name + " needs a number";
            return false;
        }
        bool ok = false;
        const int v = args[++i].toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("%1 needs a whole number, not '%2'").arg(name, args[i]);
            return false;
        }
        target = v;
        return true;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--help" || a == "-h") {
            cmd.help = true;
        } else if (a == "--version") {
            cmd.version = true;
        } else if (cmd.command == CommandLine::Evaluate && a.startsWith("--")) {
            std::optional<int>* target = nullptr;
            if (a == "--start") target = &cmd.start;
            else if (a == "--stop") target = &cmd.stop;
            else if (a == "--low-cutoff") target = &cmd.lowCutOff;
            else if (a == "--nucleus-level") target = &cmd.nucleusLevel;
            else if (a == "--high-cutoff") target = &cmd.highCutOff;
            else if (a == "--min-size") target = &cmd.minSize;
            else if (a == "--max-size") target = &cmd.maxSize;
            else if (a == "--delta") target = &cmd.delta;
            if (target) {
                if (!intOption(a, i, *target)) return false;
            } else if (a == "--out-dir") {
                if (i + 1 >= args.size()) {
                    *error = "--out-dir needs a folder";
                    return false;
                }
                cmd.outDir = args[++i];
            } else {
                *error = "unknown option " + a;
                return false;
            }
        } else if (a.startsWith("-")) {
            *error = "unknown option " + a;
            return false;
        } else {
            cmd.movies << a;
        }
    }
    if (cmd.help || cmd.version) return true;
    if (cmd.command == CommandLine::Evaluate && cmd.movies.size() != 1) {
        *error = "evaluate needs exactly one movie";
        return false;
    }
    return true;
}
