/*
 * Decides whether a TIFF movie needs a choice of channels and ranges, shows the panel and dialog
 * that collect it, and turns the widgets' values into MovieInputOptions. ChooseMovieInput probes
 * the file and calls AskTiffInput only when TiffInputNeedsAsking says so. AskTiffInput either runs
 * the dialog or, under headless hooks, takes the answers queued by PrepareTiffInputAnswer, oldest
 * first. The dialog's accept will not close while a range fails to parse, so the Choice call after
 * exec reads values that already passed the same check.
 */
#include "platform/tiffinputdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <deque>

#include "core/filenames.h"
#include "platform/hooks.h"

namespace {
// Consumed from the front, one entry per AskTiffInput; a nullopt entry stands for Cancel.
std::deque<std::optional<MovieInputOptions>> preparedAnswers;
}  // namespace

bool TiffInputNeedsAsking(const TiffMovieInfo& info) {
    // A blue or green channel of 0 is one the defaults left unset.
    return info.layout.channels > 2 || info.layout.guessed || info.blue == 0 || info.green == 0;
}

TiffInputPanel::TiffInputPanel(int channels, bool mapped, QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    BlueChannel = new QSpinBox;
    GreenChannel = new QSpinBox;
    for (QSpinBox* s : {BlueChannel, GreenChannel}) {
        // With a known count the boxes offer 1..channels; otherwise 0 is the lowest value and is
        // shown as "default", which Choice leaves unset.
        if (channels > 0) {
            s->setRange(1, channels);
        } else {
            s->setRange(0, 9999);
            s->setSpecialValueText(QStringLiteral("default"));
        }
    }
    form->addRow(QStringLiteral("Blue channel (nuclei):"), BlueChannel);
    form->addRow(QStringLiteral("Green channel (calcium indicator):"), GreenChannel);
    BlueRange = new QLineEdit;
    GreenRange = new QLineEdit;
    for (QLineEdit* e : {BlueRange, GreenRange}) {
        e->setPlaceholderText(QStringLiteral("smallest to largest value"));
        // Disabled range boxes are skipped by Choice, so their text never reaches the options.
        e->setEnabled(mapped);
    }
    form->addRow(QStringLiteral("Blue range LO:HI:"), BlueRange);
    form->addRow(QStringLiteral("Green range LO:HI:"), GreenRange);
}

bool TiffInputPanel::Choice(MovieInputOptions* options, QString* why) const {
    MovieInputOptions o;
    // 0 ("default") leaves the channel to each movie's defaults.
    if (BlueChannel->value() > 0) o.blueChannel = BlueChannel->value();
    if (GreenChannel->value() > 0) o.greenChannel = GreenChannel->value();
    // An empty or disabled box leaves that range unset, meaning the movie's smallest to largest
    // value.
    for (const auto& [edit, target, name] :
         {std::tuple{BlueRange, &o.blueRange, "blue"}, std::tuple{GreenRange, &o.greenRange, "green"}}) {
        if (!edit->isEnabled() || edit->text().trimmed().isEmpty()) continue;
        SampleRange r;
        QString problem;
        if (!ParseSampleRange(edit->text().trimmed(), &r, &problem)) {
            *why = QStringLiteral("The %1 range %2.").arg(QLatin1String(name), problem);
            return false;
        }
        *target = r;
    }
    *options = o;
    return true;
}

TiffInputDialog::TiffInputDialog(const TiffMovieInfo& info, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Open TIFF movie"));
    auto* box = new QVBoxLayout(this);
    const TiffLayout& l = info.layout;
    Layout = new QLabel(QStringLiteral("%1\n%2%3: %4 pages, %5 %6, %7 %8, %9-bit%10")
                            .arg(info.file, l.source, l.guessed ? QStringLiteral(" (guessed)") : QString())
                            .arg(info.pages)
                            .arg(l.channels)
                            .arg(l.channels == 1 ? QStringLiteral("channel") : QStringLiteral("channels"))
                            .arg(l.frames)
                            .arg(l.frames == 1 ? QStringLiteral("frame") : QStringLiteral("frames"))
                            .arg(info.bits)
                            .arg(info.real ? QStringLiteral(" float") : QString()));
    Layout->setWordWrap(true);
    box->addWidget(Layout);
    // At least 1, so the boxes never switch to the 0 = "default" mode used for unknown movies.
    Panel = new TiffInputPanel(std::max(1, l.channels), info.Mapped());
    BlueChannel = Panel->BlueChannel;
    GreenChannel = Panel->GreenChannel;
    BlueRange = Panel->BlueRange;
    GreenRange = Panel->GreenRange;
    // A channel the defaults left unset starts at 1.
    BlueChannel->setValue(info.blue > 0 ? info.blue : 1);
    GreenChannel->setValue(info.green > 0 ? info.green : 1);
    box->addWidget(Panel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TiffInputDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TiffInputDialog::reject);
    box->addWidget(buttons);
}

void TiffInputDialog::accept() {
    MovieInputOptions o;
    QString why;
    // The options are only checked here; AskTiffInput reads them again after exec. On a bad range
    // the warning shows and the dialog stays open.
    if (!Choice(&o, &why)) {
        ShowWarning(why);
        return;
    }
    QDialog::accept();
}

bool AskTiffInput(QWidget* parent, const TiffMovieInfo& info, MovieInputOptions* options) {
    if (HeadlessHooks()) {
        // With nothing prepared the call succeeds and leaves *options as it was, which keeps the
        // defaults.
        if (preparedAnswers.empty()) return true;
        const std::optional<MovieInputOptions> a = preparedAnswers.front();
        preparedAnswers.pop_front();
        if (!a) return false;
        *options = *a;
        return true;
    }
    TiffInputDialog dialog(info, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    QString why;
    // Repeats the check accept already passed, this time writing into the caller's options.
    return dialog.Choice(options, &why);
}

void PrepareTiffInputAnswer(std::optional<MovieInputOptions> answer) { preparedAnswers.push_back(std::move(answer)); }

bool ChooseMovieInput(QWidget* parent, const QString& fileName, MovieInputOptions* options) {
    const NativePath native(fileName);
    // Files that are not TIFF, and TIFF files the probe cannot read, pass with the options
    // unchanged.
    if (!StartsAsTiff(native.Path())) return true;
    TiffMovieInfo info;
    QString ignored;
    if (!ProbeTiffMovie(native.Path(), &info, &ignored)) return true;
    // The dialog's label shows the name as the caller gave it, not the native path used for
    // probing.
    info.file = fileName;
    if (!TiffInputNeedsAsking(info)) return true;
    return AskTiffInput(parent, info, options);
}
