/*
 * Writes a comparison's difference plane as a POV-Ray scene, and formats the palette fractions it
 * needs. DecimalQuotient turns each palette component over 255 into locale-free decimal text.
 * SceneBuffer gathers the scene's bytes and passes them to a sink in large pieces, and it stops
 * calling the sink after the first refusal. PovScene emits the header, the 256 colour declarations
 * and one cylinder line per pixel. PovSceneText gathers everything in memory, while WritePovScene
 * streams into a WholeFile and commits it only when every write succeeded.
 */
#include "compare/povscene.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/filenames.h"
#include "core/wholefile.h"

// The scaling loops bring the quotient to 15 integer digits, tracking the power of ten in k. For
// example, 255 / 255 gives k = 14 and q = 100000000000000, which becomes "1.00000000000000" and is
// trimmed to "1". For a large quotient, 10^20 / 1 gives k = -6, and six zeros are appended to the
// digits. 128-bit arithmetic keeps n * 10 and d * 10 from overflowing.
QByteArray DecimalQuotient(uint64_t num, uint64_t den) {
    if (den == 0) return QByteArray("0");
    if (num == 0) return QByteArray("0");
    using u128 = unsigned __int128;
    // Scale by 10^k until the integer part has exactly 15 digits, then round half up.
    constexpr uint64_t kLow = 100000000000000ull;  // 10^14
    constexpr uint64_t kHigh = kLow * 10;          // 10^15
    int k = 0;  // value = q / 10^k (k may be negative for large quotients)
    u128 n = num, d = den;
    while (n / d >= kHigh) {
        d *= 10;
        --k;
    }
    while (n / d < kLow) {
        n *= 10;
        ++k;
    }
    u128 q = n / d;
    const u128 r = n % d;
    if (2 * r >= d) ++q;
    // Rounding 999999999999999.5 up gives 10^15, which has 16 digits. Dropping one digit and
    // lowering k keeps the value and the 15-digit limit.
    if (q == kHigh) {
        q /= 10;
        --k;
    }
    std::string digits;
    for (u128 t = q; t > 0; t /= 10) digits.insert(digits.begin(), char('0' + int(t % 10)));
    std::string text;
    if (k <= 0) {
        text = digits + std::string(size_t(-k), '0');
    } else if (size_t(k) >= digits.size()) {
        text = "0." + std::string(size_t(k) - digits.size(), '0') + digits;
    } else {
        text = digits.substr(0, digits.size() - size_t(k)) + "." + digits.substr(digits.size() - size_t(k));
    }
    // Trailing zeros are trimmed only after a decimal point, so an integer such as "100" stays
    // whole.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return QByteArray::fromStdString(text);
}

namespace {
// Collects the scene text and hands it to the sink in pieces of 1 MiB.
class SceneBuffer {
public:
    // sink_ is kept by reference, so the sink must outlive the buffer, as it does inside PovScene.
    explicit SceneBuffer(const std::function<bool(const char*, size_t)>& sink) : sink_(sink), buf_(kSize) {}
    // When a piece does not fit, the buffered bytes are flushed first, which keeps the order. A
    // piece larger than the whole buffer goes straight to the sink.
    void Put(const char* s, size_t n) {
        if (n > kSize - used_) {
            Flush();
            if (n > kSize) {  // longer than the buffer: straight through
                if (ok_) ok_ = sink_(s, n);
                return;
            }
        }
        std::memcpy(buf_.data() + used_, s, n);
        used_ += n;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void Number(int64_t v) {
        // 24 characters hold any int64 with its sign.
        char text[24];
        Put(text, size_t(std::to_chars(text, text + sizeof text, v).ptr - text));
    }
    void Line(std::string_view s) {
        Put(s);
        Put("\r\n", 2);
    }
    // ok_ stays false after the first refusal, so no later bytes reach the sink. The buffer is
    // emptied either way.
    bool Flush() {
        if (ok_ && used_ > 0) ok_ = sink_(buf_.data(), used_);
        used_ = 0;
        return ok_;
    }
    bool Ok() const { return ok_; }

private:
    static constexpr size_t kSize = size_t(1) << 20;
    const std::function<bool(const char*, size_t)>& sink_;
    std::vector<char> buf_;
    size_t used_ = 0;
    bool ok_ = true;
};
}  // namespace

bool PovScene(const uint8_t* D, int32_t W, int32_t H, const Palette& p,
              const std::function<bool(const char* data, size_t size)>& sink) {
    SceneBuffer out(sink);
    static constexpr const char* kHead[] = {
        "#include \"colors.inc\"",
        "#include \"textures.inc\"",
        "#include \"shapes.inc\"",
        "#include \"metals.inc\"",
        "#include \"glass.inc\"",
        "#include \"woods.inc\"",
        "#include \"functions.inc\"",
        "",
        "",
        "background{White}",
        "",
        "camera {",
        "   location <255,550 ,-150 >",
        "  look_at <255,0,255>",
        "    }",
        "",
        "",
        "",
        "light_source {<-50,400 ,255> color White shadowless}",
        "light_source {<550,400 ,255> color White shadowless}",
        "light_source {<255,400 ,550> color White shadowless}",
        "light_source {<550,400 ,550> color White shadowless}",
        "",
        "#declare Kleur = array[256];",
    };
    for (const char* line : kHead) out.Line(line);
    for (int i = 0; i < 256; ++i) {
        out.Put("#declare Kleur[");
        out.Number(i);
        out.Put("] = color rgb <");
        // Each component is clamped to 0..255 and written as a fraction of 255, for example 255 as
        // "1".
        out.Put(DecimalQuotient(uint64_t(std::clamp(p.Red[i], 0, 255)), 255).toStdString());
        out.Put(",");
        out.Put(DecimalQuotient(uint64_t(std::clamp(p.Green[i], 0, 255)), 255).toStdString());
        out.Put(",");
        out.Put(DecimalQuotient(uint64_t(std::clamp(p.Blue[i], 0, 255)), 255).toStdString());
        out.Line(">;");
    }
    out.Line("");
    out.Line("#declare Thing = union {");
    // Decimal texts of every column and value once; each line is put together in a small buffer.
    struct Text {
        char c[12];
        uint8_t n;
    };
    // The texts for columns and values are made once. Twelve characters hold any int32.
    auto text = [](int64_t v) {
        Text t{};
        t.n = static_cast<uint8_t>(std::to_chars(t.c, t.c + sizeof t.c, v).ptr - t.c);
        return t;
    };
    std::vector<Text> xs(static_cast<size_t>(std::max(W, 0)));
    for (int32_t x = 0; x < W; ++x) xs[size_t(x)] = text(x);
    Text vs[256];
    for (int v = 0; v < 256; ++v) vs[v] = text(v);
    auto put = [](char*& p, const char* s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    constexpr std::string_view kStart = "           cylinder{<", kLow = ",-0.001,", kEnd = ">,0.75 pigment{ Kleur[",
                               kClose = "] }}\r\n";
    // The longest possible line, with ten-digit coordinates, is about 107 bytes. For example, x 3,
    // z 2 and value 40 give "           cylinder{<3,-0.001,2><3,40,2>,0.75 pigment{ Kleur[40] }}":
    // a cylinder from just below 0 up to the value, with the value as its colour index.
    char line[160];
    // Rows stop as soon as the sink has refused.
    for (int32_t z = 0; z < H && out.Ok(); ++z) {
        const Text zt = text(z);
        // The row offset is computed in 64 bits, so z * W cannot overflow int32.
        const uint8_t* row = D + int64_t{z} * W;
        for (int32_t x = 0; x < W; ++x) {
            const Text& xt = xs[size_t(x)];
            const Text& vt = vs[row[x]];
            char* p = line;
            put(p, kStart.data(), kStart.size());
            put(p, xt.c, xt.n);
            put(p, kLow.data(), kLow.size());
            put(p, zt.c, zt.n);
            put(p, "><", 2);
            put(p, xt.c, xt.n);
            *p++ = ',';
            put(p, vt.c, vt.n);
            *p++ = ',';
            put(p, zt.c, zt.n);
            put(p, kEnd.data(), kEnd.size());
            put(p, vt.c, vt.n);
            put(p, kClose.data(), kClose.size());
            out.Put(line, size_t(p - line));
        }
    }
    out.Line("        }");
    out.Line("");
    out.Line("object{Thing}");
    return out.Flush();
}

QByteArray PovSceneText(const uint8_t* D, int32_t W, int32_t H, const Palette& p) {
    QByteArray text;
    // The sink always accepts, so the whole scene accumulates, and PovScene's result can be
    // ignored.
    PovScene(D, W, H, p, [&](const char* data, size_t size) {
        text.append(data, static_cast<qsizetype>(size));
        return true;
    });
    return text;
}

bool WritePovScene(const QString& path, const uint8_t* D, int32_t W, int32_t H, const Palette& p, QString* error) {
    WholeFile file(path);
    QString reason;
    // The chain short-circuits: a failed Open or write skips Commit, and reason holds the message
    // of the step that failed.
    if (file.Open(&reason) &&
        PovScene(D, W, H, p, [&](const char* data, size_t size) { return file.Write(data, int64_t(size), &reason); }) &&
        file.Commit(&reason))
        return true;
    if (error) *error = QStringLiteral("Cannot write the scene \"%1\": %2").arg(DisplayFileName(path), reason);
    return false;
}
