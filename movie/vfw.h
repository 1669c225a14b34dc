// The few declarations of the AVI writing interface the clip writer uses: result codes, the
// four-character-code routine and the compression options record.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "movie/vfw.h writes files through the platform layer, above this layer"
#endif

#include <cstdint>

#include "formats/avifile.h"

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr bool FAILED(HRESULT r) { return r < 0; }

constexpr uint32_t mmioFOURCC(char a, char b, char c, char d) { return MakeFourCC(a, b, c, d); }
constexpr uint32_t streamtypeVIDEO = kStreamTypeVideo;

constexpr uint32_t AVICOMPRESSF_KEYFRAMES = 0x04;
constexpr uint32_t AVICOMPRESSF_VALID = 0x08;

// Compression options of a stream; every frame passes through the compressor they name.
struct AVICOMPRESSOPTIONS {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    const void* lpFormat = nullptr;
    uint32_t cbFormat = 0;
    const void* lpParms = nullptr;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};
