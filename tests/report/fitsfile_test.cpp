// Refined-fits file: its name beside the result file, the exact rows, and whole-or-nothing writing.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/channelpicture.h"
#include "report/fitsfile.h"

namespace {

// Position of the pixel at column c and stored row r (from the bottom) of a frame w pixels wide.
uint32_t Pos(int c, int r, int w) { return static_cast<uint32_t>(PixelPosition(int64_t(r) * w + c)); }

TEST(FitsFile, NameBesideTheResultFile) {
    EXPECT_EQ(FitsFileName("/data/Tarnix_exp[1].csv"), "/data/Tarnix_exp[1]_fits.csv");
    EXPECT_EQ(FitsFileName("/data/Tarnix_.csv"), "/data/Tarnix__fits.csv");
    EXPECT_EQ(FitsFileName("/data/Tarnix_x"), "/data/Tarnix_x_fits.csv");
}

TEST(FitsFile, OneRowPerCellInOrderWithTheMarkedCentres) {
    // A frame of 5 x 4 pixels. Cell 0: columns 1 and 2 of the bottom row and column 2 of the row
    // above: mean column 5/3 -> 2, mean row 1/3 -> 0, so y = 4 - 0. Cell 1: column 4 of rows 2
    // and 3: mean row 2.5 -> 3, y = 1. Cell 2: column 0 of the top row.
    const int w = 5, h = 4;
    AON cells(3);
    cells[0].index = {Pos(1, 0, w), Pos(2, 0, w), Pos(2, 1, w)};
    cells[1].index = {Pos(4, 3, w), Pos(4, 2, w)};
    cells[2].index = {Pos(0, 3, w)};
    std::vector<RefinedFit> fits(3);
    fits[0] = {true, 20.25, 100.5, 50, 12.4, 0.03125, 0.7, 31.6, 0.5, 0.5, false};
    fits[1] = {false, 30, 120.125, 120.125, 20.3, std::nullopt, 0.35, 0, std::nullopt, 0, true};
    fits[2] = {false, 60, 60, 60, 0, std::nullopt, 0, 0, std::nullopt, 0, false};
    fits[2].EC50upSE = 1234567.891;  // wide: 7 significant digits
    fits[0].Slopedown = -0.0;

    const std::string text = FitsFileText(cells, fits, w, h).toStdString();
    EXPECT_EQ(text,
              "Cell\tX\tY\tModel\tBottom\tTop\tReached\tEC50 up\tEC50 up SE\tSlope up\tEC50 down\tEC50 down SE\t"
              "Slope down\tDiffers\r\n"
              "0\t2\t4\tdouble\t20.25\t100.5\t50\t12.4\t0.03125\t0.7\t31.6\t0.5\t0\t0\r\n"
              "1\t4\t1\tsingle\t30\t120.125\t120.125\t20.3\t\t0.35\t\t\t\t1\r\n"
              "2\t0\t1\tsingle\t60\t60\t60\t0\t1234568\t0\t\t\t\t0\r\n");

    EXPECT_THROW(FitsFileText(cells, std::vector<RefinedFit>(2), w, h), std::invalid_argument);
    EXPECT_EQ(FitsFileText({}, {}, w, h).count("\r\n"), 1);
}

TEST(FitsFile, WrittenWholeOrNotAtAll) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AON cells(1);
    cells[0].index = {Pos(0, 0, 2)};
    const std::vector<RefinedFit> fits(1);
    const QString path = dir.filePath("Tarnix_m_fits.csv");
    QString error;
    ASSERT_TRUE(WriteFitsFile(path, cells, fits, 2, 2, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), FitsFileText(cells, fits, 2, 2));
    f.close();

    const QString missing = dir.filePath("no such folder/Tarnix_m_fits.csv");
    EXPECT_FALSE(WriteFitsFile(missing, cells, fits, 2, 2, &error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Tarnix_m_fits.csv"});
}

}  // namespace
