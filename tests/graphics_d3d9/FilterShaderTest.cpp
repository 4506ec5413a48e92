// The graph-filter shaders of the Direct3D 9 pack on Wine's device, each held to the software body of
// its filter: a 16 x 16 source (and second image) drawn through the shader with the constants its
// filter hands it into a render-target texture, read back and compared channel by channel with what
// the software road writes for the same images, within a bound stated per case.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "D3D9TestSupport.h"
#include "graphics/VtGraphFilter.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"
#include "image/VtBaseImage.h"
#include "image/VtBaseImageStart.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

constexpr int Edge = 16;
constexpr int SourceHandle = 1, SecondHandle = 2, DestinationHandle = 3;

// B, G, R, A bytes of a 16 x 16 image: a spread of colours with transparent, opaque and part alpha,
// premultiplied when asked.
std::vector<uint8_t> Pattern(uint32_t seed, bool premultiplied) {
    std::vector<uint8_t> bytes(Edge * Edge * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (uint8_t)(seed >> 16);
    }
    for (int p = 0; p < Edge * Edge; ++p) {
        uint8_t* px = &bytes[p * 4];
        if (p % 7 == 0) px[3] = 255;
        if (p % 11 == 0) px[3] = 0;
        if (p % 13 == 0) px[0] = px[1] = px[2] = 0x80;   // grey: no hue spread
        if (premultiplied)
            for (int c = 0; c < 3; ++c) px[c] = (uint8_t)(px[c] * px[3] / 255);
    }
    return bytes;
}

// A threshold (0-255) that no pixel's luminance comes near, so that rounding cannot sort a pixel to
// the other side.
float ClearThreshold(bool premultiplied) {
    const std::vector<uint8_t> p = Pattern(7, premultiplied);
    for (float t = 100; t < 200; t += 1) {
        bool clear = true;
        for (int i = 0; i < Edge * Edge && clear; ++i) {
            const uint8_t* px = &p[i * 4];
            float c[3];
            for (int k = 0; k < 3; ++k) c[k] = premultiplied ? (px[3] ? px[k] * 255.0f / px[3] : 0) : px[k];
            clear = std::fabs(0.299f * c[2] + 0.587f * c[1] + 0.114f * c[0] - t) > 1.5f;
        }
        if (clear) return t;
    }
    return 100;
}

std::vector<uint8_t> Source, Second, Written;
// When not empty: a 256 x 1 table (B, G, R, A bytes) the shader reads as its second texture in place of
// the second image, as the levels pass reads the core's gamma table graph.
std::vector<uint8_t> Table;
// When 0 or above: the shader is this entry of the pre-built channel-mix table instead of a named one.
int ChannelMixIndex = -1;
// The second image's size (a UV graph may be smaller than the source).
int SecondWidth = Edge, SecondHeight = Edge;

// The software road reads and writes these images through the filter framework's graph seams.
int QueryHandle(int handle, int* width, int* height, GraphHandleRecord** record) {
    if (handle < SourceHandle || handle > DestinationHandle) return GraphFilter_HandleNone;
    *width = handle == SecondHandle ? SecondWidth : Edge;
    *height = handle == SecondHandle ? SecondHeight : Edge;
    *record = nullptr;
    return GraphFilter_HandleGraph;
}

int ReadGraph(int handle, const BaseImageRect* rect, BaseImage* out) {
    const std::vector<uint8_t>* from = handle == SourceHandle ? &Source : handle == SecondHandle ? &Second : nullptr;
    const int stride = handle == SecondHandle ? SecondWidth : Edge;
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            uint8_t* to = (uint8_t*)out->pixels + (size_t)y * out->pitch + x * 4;
            if (from == nullptr) memset(to, 0, 4);   // the destination starts cleared
            else memcpy(to, &(*from)[((rect->top + y) * stride + rect->left + x) * 4], 4);
        }
    return 0;
}

int WriteGraph(int handle, int x, int y, const BaseImage* image) {
    Written.assign(Edge * Edge * 4, 0);
    for (int row = 0; row < image->height; ++row)
        memcpy(&Written[((y + row) * Edge + x) * 4], (const uint8_t*)image->pixels + (size_t)row * image->pitch,
               (size_t)image->width * 4);
    return 0;
}

struct Case {
    const char* Shader;
    std::vector<std::array<float, 4>> Constants;
    bool Premultiplied;                                  // the images hold premultiplied colour
    std::function<int(GraphFilterContext*)> Software;    // the filter's software body
    int Bound;                                           // largest channel difference allowed
    int BlendKind;                                       // -1: no second image
};

class FilterShaderTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        ASSERT_EQ(Graphics_D3D9_ShaderCode_Base_Initialize(), 1);
        BaseImage_EnsureTables();   // the software road's alpha tables
        savedSeams = GraphFilter_Seams;
        GraphFilter_Seams = {};
        GraphFilter_Seams.QueryHandle = QueryHandle;
        GraphFilter_Seams.ReadGraph = ReadGraph;
        GraphFilter_Seams.WriteGraph = WriteGraph;
    }

    void TearDown() override {
        GraphFilter_Seams = savedSeams;
        GraphicsSystemState.ShadersUsable = 1;
        BackEndTest::TearDown();
    }

    // The software body's bytes for the current images.
    std::vector<uint8_t> Software(const Case& c) {
        GraphFilterContext context = {};
        context.PassSource = SourceHandle;
        context.BlendGraph = c.BlendKind >= 0 ? SecondHandle : -1;
        context.BlendFlag = c.BlendKind >= 0 ? 1 : 0;
        context.Kind = c.BlendKind;
        context.BlendRatio = 0.75f;
        context.PassOutput = DestinationHandle;
        context.X2 = context.Y2 = Edge;
        context.Divisor = 1;
        GraphicsSystemState.ShadersUsable = 0;
        Written.clear();
        const int result = c.Software(&context);
        GraphicsSystemState.ShadersUsable = 1;
        EXPECT_EQ(result, 0) << c.Shader;
        return Written;
    }

    IDirect3DTexture9* Texture(const std::vector<uint8_t>& bytes, int width = Edge, int height = Edge) {
        IDirect3DTexture9* texture = nullptr;
        if (D3D9Call_Device_CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK)
            return nullptr;
        D3DLOCKED_RECT locked = {};
        if (D3D9Call_Texture_LockRectASync(texture, 0, &locked, nullptr, 0, 0) == D3D_OK) {
            for (int y = 0; y < height; ++y)
                memcpy((uint8_t*)locked.pBits + (size_t)y * locked.Pitch, &bytes[(size_t)y * width * 4], (size_t)width * 4);
            D3D9Call_Texture_UnlockRectASync(texture, 0, 0);
        }
        return texture;
    }

    // The shader's bytes: the source (and second image) drawn through it into a cleared target.
    std::vector<uint8_t> Device(const Case& c) {
        std::vector<uint8_t> out;
        const D3D9ShaderCode code = ChannelMixIndex >= 0 ? Graphics_D3D9_ShaderCode_GetChannelMix(ChannelMixIndex)
                                                         : Graphics_D3D9_ShaderCode_GetFilter(c.Shader);
        EXPECT_NE(code.Code, nullptr) << c.Shader;
        if (code.Code == nullptr) return out;
        IDirect3DPixelShader9* shader = nullptr;
        IDirect3DTexture9* target = nullptr;
        IDirect3DSurface9 *surface = nullptr, *copy = nullptr;
        IDirect3DTexture9* source = Texture(Source);
        // The second image goes to stage 1 whenever there is one (a UV graph is one for a plain filter).
        IDirect3DTexture9* second = !Table.empty()    ? Texture(Table, 256, 1)
                                    : !Second.empty() ? Texture(Second, SecondWidth, SecondHeight)
                                                      : nullptr;
        const bool made = D3D9Call_Device_CreatePixelShader((const DWORD*)code.Code, &shader) == D3D_OK &&
                          D3D9Call_Device_CreateTexture(Edge, Edge, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                        D3DPOOL_DEFAULT, &target, nullptr) == D3D_OK &&
                          D3D9Call_Texture_GetSurfaceLevel(target, 0, &surface) == D3D_OK &&
                          D3D9Call_Device_CreateOffscreenPlainSurface(Edge, Edge, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                                      &copy, nullptr) == D3D_OK &&
                          source != nullptr && (c.BlendKind < 0 || second != nullptr) &&
                          (Table.empty() || second != nullptr);
        EXPECT_TRUE(made) << c.Shader;
        if (made) {
            D3D9Call_Device_ColorFill(surface, nullptr, 0);
            IDirect3DSurface9* before = D3D9DeviceStateCache.RenderTarget[0];
            Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
            Graphics_D3D9_StateCache_SetViewportRect(0, 0, Edge, Edge);
            D3D9Call_Device_BeginSceneOnce();
            D3D9Call_Device_SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            D3D9Call_Device_SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            for (DWORD s = 0; s < 2; ++s) {
                D3D9Call_Device_SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
                D3D9Call_Device_SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
                D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
                D3D9Call_Device_SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            }
            D3D9Call_Device_SetTexture(0, source);
            D3D9Call_Device_SetTexture(1, second);
            Graphics_D3D9_StateCache_ResetVertexShader(0);
            D3D9Call_Device_SetPixelShader(shader);
            for (size_t i = 0; i < c.Constants.size(); ++i)
                D3D9Call_Device_SetPixelShaderConstantF((UINT)i, c.Constants[i].data(), 1);
            struct Vertex {
                float X, Y, Z, Rhw;
                D3DCOLOR Diffuse, Specular;
                float U0, V0, U1, V1;
            };
            const float e = Edge - 0.5f;
            const Vertex strip[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                                     {e, -0.5f, 0, 1, 0xFFFFFFFF, 0, 1, 0, 1, 0},
                                     {-0.5f, e, 0, 1, 0xFFFFFFFF, 0, 0, 1, 0, 1},
                                     {e, e, 0, 1, 0xFFFFFFFF, 0, 1, 1, 1, 1}};
            D3D9Call_Device_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
            D3D9DeviceStateCache.FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
            EXPECT_EQ(D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex)), D3D_OK);
            D3D9Call_Device_EndScene();
            D3D9DeviceStateCache.Scene = 0;
            D3D9Call_Device_SetPixelShader(nullptr);
            D3D9Call_Device_SetTexture(0, nullptr);
            D3D9Call_Device_SetTexture(1, nullptr);
            Graphics_D3D9_StateCache_SetRenderTarget(before, 0);
            D3DLOCKED_RECT locked = {};
            if (D3D9Call_Device_GetRenderTargetData(surface, copy) == D3D_OK &&
                D3D9Call_Surface_LockRect(copy, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
                out.resize(Edge * Edge * 4);
                for (int y = 0; y < Edge; ++y)
                    memcpy(&out[y * Edge * 4], (const uint8_t*)locked.pBits + (size_t)y * locked.Pitch, Edge * 4);
                D3D9Call_Surface_UnlockRect(copy);
            }
        }
        for (IUnknown* object : {(IUnknown*)shader, (IUnknown*)copy, (IUnknown*)surface, (IUnknown*)target,
                                 (IUnknown*)source, (IUnknown*)second})
            if (object != nullptr) D3D9Call_Object_Release(object);
        return out;
    }

    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Shader);
            Source = Pattern(7, c.Premultiplied);
            Second = Pattern(1234, c.Premultiplied);
            const std::vector<uint8_t> expected = Software(c);
            Compare(expected, Device(c), c.Bound);
        }
    }

    // The drawn bytes within `bound` of the software road's over the left `columns`, naming the worst
    // byte otherwise.
    static void Compare(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& drawn, int bound,
                        int columns = Edge) {
        ASSERT_EQ(expected.size(), (size_t)(Edge * Edge * 4));
        ASSERT_EQ(drawn.size(), expected.size());
        int worst = 0, at = 0;
        for (size_t i = 0; i < drawn.size(); ++i) {
            if ((int)(i / 4 % Edge) >= columns) continue;
            const int d = abs((int)drawn[i] - (int)expected[i]);
            if (d > worst) worst = d, at = (int)i;
        }
        EXPECT_LE(worst, bound) << "pixel " << at / 4 << " byte " << at % 4 << ": " << (int)drawn[at]
                                << " against the software road's " << (int)expected[at];
    }

    GraphFilterSeams savedSeams = {};
};

constexpr std::array<float, 4> Luma = {0.299f, 0.587f, 0.114f, 0};

TEST_F(FilterShaderTest, ColourFiltersMatchTheSoftwareRoad) {
    const FloatColor first = {0.9f, 0.2f, 0.4f, 1.0f}, second = {0.1f, 0.7f, 0.3f, 0.6f}, fill = {0.2f, 0.4f, 0.8f, 0.5f};
    const float cb = 40 / 200.0f, cr = -30 / 200.0f;
    const float plainThreshold = ClearThreshold(false), pmaThreshold = ClearThreshold(true);
    const float clip = plainThreshold / 255.0f, pmaClip = pmaThreshold / 255.0f;
    // The replaced colour: one of the pattern's own pixels.
    const std::vector<uint8_t> plain = Pattern(7, false);
    const uint8_t* key = &plain[(3 * Edge + 3) * 4];
    const uint32_t target = (uint32_t)key[0] | key[1] << 8 | key[2] << 16 | (uint32_t)key[3] << 24;
    const uint32_t replacement = 0x80FF4010;
    auto unit = [](uint32_t c, int shift) { return (float)(c >> shift & 0xFF) / 255.0f; };
    auto rgba = [&](uint32_t c) { return std::array<float, 4>{unit(c, 16), unit(c, 8), unit(c, 0), unit(c, 24)}; };
    auto colour = [](const FloatColor& c) { return std::array<float, 4>{c.r, c.g, c.b, c.a}; };
    const std::vector<Case> cases = {
        {"Mono.pso", {Luma, {cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0}}, false,
         [](GraphFilterContext* x) { return GraphFilter_Mono(x, 40, -30); }, 2, -1},
        {"Invert.pso", {}, false, [](GraphFilterContext* x) { return GraphFilter_Invert(x, 0); }, 1, -1},
        {"Invert_PMA.pso", {}, true, [](GraphFilterContext* x) { return GraphFilter_Invert(x, 1); }, 3, -1},
        // The lightness stretch counts in whole bytes as the software road does: exact.
        {"BrightnessScale.pso", {{40 / 255.0f, 255 / 160.0f, 0, 0}, {40, (float)(1044480 / 160) / 4096, 0, 0}}, false,
         [](GraphFilterContext* x) { return GraphFilter_BrightScale(x, 40, 200, 0); }, 0, -1},
        {"BrightnessScale_PMA.pso", {{70 / 255.0f, 255 / 110.0f, 0, 0}, {70, (float)(1044480 / 110) / 4096, 0, 0}}, true,
         [](GraphFilterContext* x) { return GraphFilter_BrightScale(x, 70, 180, 1); }, 0, -1},
        {"TwoColor.pso", {{0.299f, 0.587f, 0.114f, clip}, colour(first), colour(second)}, false,
         [&](GraphFilterContext* x) { return GraphFilter_TwoColor(x, plainThreshold, &first, &second, 0); }, 1, -1},
        {"Replacement.pso", {rgba(target), rgba(replacement)}, false,
         [&](GraphFilterContext* x) { return GraphFilter_Replacement(x, target, replacement, 0); }, 1, -1},
        {"PremultipliedAlpha.pso", {}, false, [](GraphFilterContext* x) { return GraphFilter_PremultipliedAlpha(x); }, 2, -1},
        {"InterpolatedAlpha.pso", {}, true, [](GraphFilterContext* x) { return GraphFilter_InterpolatedAlpha(x); }, 2, -1},
        {"BrightClipLess.pso", {{clip, clip, clip, clip}, Luma, {0, 0, 0, 0}}, false,
         [&](GraphFilterContext* x) { return GraphFilter_BrightClip(x, 2, plainThreshold, 0, nullptr, 0); }, 1, -1},
        {"BrightClipFillGreater.pso", {{clip, clip, clip, clip}, Luma, colour(fill)}, false,
         [&](GraphFilterContext* x) { return GraphFilter_BrightClip(x, 5, plainThreshold, 1, &fill, 0); }, 1, -1},
        {"BrightClipFillLess_PMA.pso", {{pmaClip, pmaClip, pmaClip, pmaClip}, Luma, colour(fill)}, true,
         [&](GraphFilterContext* x) { return GraphFilter_BrightClip(x, 2, pmaThreshold, 1, &fill, 1); }, 3, -1},
    };
    Check(cases);
}

TEST_F(FilterShaderTest, BlendAndChannelMixShadersMatchTheSoftwareRoad) {
    const std::array<float, 4> ratio = {0.75f, 0.75f, 0.75f, 0.75f}, one = {1, 1, 1, 1};
    auto blend = [](int pma) { return [pma](GraphFilterContext* x) { return GraphFilter_Blend(x, pma); }; };
    const struct {
        const char* Shader;
        int Kind, Bound;
    } kinds[] = {{"BasBF_Normal.pso", BlendNormal, 2},         {"BasBF_Multiple.pso", BlendMultiple, 2},
                 {"BasBF_Difference.pso", BlendDifference, 2}, {"BasBF_Add.pso", BlendAdd, 2},
                 {"BasBF_Screen.pso", BlendScreen, 2},         {"BasBF_Overlay.pso", BlendOverlay, 3},
                 {"BasBF_Dodge.pso", BlendDodge, 4},           {"BasBF_Burn.pso", BlendBurn, 4},
                 {"BasBF_Darken.pso", BlendDarken, 2},         {"BasBF_Lighten.pso", BlendLighten, 2},
                 {"BasBF_SoftLight.pso", BlendSoftLight, 3},   {"BasBF_HardLight.pso", BlendHardLight, 3},
                 {"BasBF_Exclusion.pso", BlendExclusion, 3},   {"BasBF_Normal_AlphaCh.pso", BlendNormalAlphaCh, 3},
                 {"BasBF_Add_AlphaCh.pso", BlendAddAlphaCh, 6}, {"BasBF_Multiple_AOnly.pso", BlendMultipleAOnly, 2},
                 {"BasBF_Mask.pso", BlendMask, 2}};
    // Dodge, burn and the alpha-channel kinds divide: the software road truncates its divisors and
    // quotients, the shader does not, which the wider bounds allow for.
    std::vector<Case> cases;
    for (const auto& k : kinds) cases.push_back({k.Shader, {ratio, one}, false, blend(0), k.Bound, k.Kind});
    cases.push_back({"BasBF_Multiple_PMA.pso", {ratio, one}, true, blend(1), 3, BlendMultiple});
    cases.push_back({"RGBAMix_SGSGSGBA.pso", {}, false,
                     [](GraphFilterContext* x) { return GraphFilter_BlendRGBAMix(x, 1, 1, 1, 7, 0); }, 0, BlendNormal});
    cases.push_back({"RGBAMix_SRSGSBBR.pso", {}, false,
                     [](GraphFilterContext* x) { return GraphFilter_BlendRGBAMix(x, 0, 1, 2, 4, 0); }, 0, BlendNormal});
    // Any other selection goes through the base shader; selectors of 8 and above give 0 on a cleared destination.
    const std::array<int, 4> mixes[] = {{4, 1, 6, 3}, {0, 5, 9, 7}, {7, 7, 2, 4}};
    for (const auto& m : mixes)
        cases.push_back({"RGBAMix_Base.pso", {ratio, {m[0] + 0.5f, m[1] + 0.5f, m[2] + 0.5f, m[3] + 0.5f}}, false,
                         [m](GraphFilterContext* x) { return GraphFilter_BlendRGBAMix(x, m[0], m[1], m[2], m[3], 0); }, 0,
                         BlendNormal});
    Check(cases);
}

// Levels read the gamma table as a 256 x 1 graph; the shader looks up the nearest table entry where the
// software road truncates its index, so a bound of a few units is allowed near the table's steep end.
TEST_F(FilterShaderTest, LevelMatchesTheSoftwareRoad) {
    const struct {
        float InMin, InMax, Gamma, OutMin, OutMax;
        bool Premultiplied;
        int Bound;
    } rows[] = {{0, 255, 1.0f, 0, 255, false, 1},     {30, 220, 1.0f, 20, 240, false, 2},
                {30, 220, 1.8f, 0, 255, false, 5},    {60, 200, 0.6f, 40, 180, true, 5},
                {100, 100, 1.0f, 0, 255, false, 1}};   // an empty input range: a step
    for (const auto& r : rows) {
        const int32_t* gamma = GraphFilter_LevelGammaTable(r.Gamma);
        Table.assign(256 * 4, 255);
        for (int i = 0; i < 256; ++i) Table[i * 4] = Table[i * 4 + 1] = Table[i * 4 + 2] = (uint8_t)gamma[i];
        const float lo = r.InMin / 255.0f, hi = r.InMax / 255.0f;
        const std::array<float, 4> c0 = {lo, hi > lo ? 1.0f / (hi - lo) : 512.0f, r.OutMin / 255.0f, r.OutMax / 255.0f};
        const int pma = r.Premultiplied ? 1 : 0;
        Check({{pma ? "Level_PMA.pso" : "Level.pso", {c0}, r.Premultiplied,
                [&](GraphFilterContext* x) { return GraphFilter_Level(x, r.InMin, r.InMax, r.Gamma, r.OutMin, r.OutMax, pma); },
                r.Bound, -1}});
    }
    Table.clear();
}

// HSB with the constants its body sends: the hue in sixths, the saturation gain (five times above 0)
// and the brightness, as the core scales them from degrees and percents.
std::array<float, 4> HsbConstants(int type, float hue, float saturation, float brightness) {
    float f = hue / 360.0f;
    f = type == 0 ? std::fmin(std::fmax(f, -0.5f), 0.5f) : std::fmin(std::fmax(f, 0.0f), 1.0f);
    const float s = saturation / 100.0f, b = brightness / 100.0f;
    return {f * 6.0f, s > 0 ? s * 5.0f : s, b, 0};
}

constexpr std::array<float, 4> Half = {0.5f, 0.5f, 0.5f, 0.5f}, Ones = {1, 1, 1, 1};

// The hue lock is one pass. The hue's pure colour is steep (six sixths over 0..255), so rounding of
// the shader's float hue against the software road's 1 / 1536 steps is allowed a few units.
TEST_F(FilterShaderTest, HsbHueLockMatchesTheSoftwareRoad) {
    const struct {
        float Hue, Saturation, Brightness;
        bool Premultiplied;
    } rows[] = {{200, 0, 0, false}, {30, 20, -30, false}, {300, -50, 40, true}, {360, 10, 0, false}};
    std::vector<Case> cases;
    for (const auto& r : rows) {
        const int pma = r.Premultiplied ? 1 : 0;
        cases.push_back({pma ? "Hsb_HSB_HLOCK_PMA.pso" : "Hsb_HSB_HLOCK.pso",
                         {HsbConstants(1, r.Hue, r.Saturation, r.Brightness), Half, Ones}, r.Premultiplied,
                         [r, pma](GraphFilterContext* x) { return GraphFilter_Hsb(x, 1, r.Hue, r.Saturation, r.Brightness, pma); },
                         4, -1});
    }
    Check(cases);
}

// The plain kind goes through an 8-bit image of hue, saturation and lightness between its two passes;
// the hue's 1 / 255 steps there widen the bound. The last row hands the premultiplied shaders colours
// above their alpha, which the software road takes as full (255) when it divides by the alpha.
TEST_F(FilterShaderTest, HsbTwoPassesMatchTheSoftwareRoad) {
    const struct {
        float Hue, Saturation, Brightness;
        bool Premultiplied;
        int Bound;
        bool ColourAboveAlpha;
    } rows[] = {{0, 0, 0, false, 5, false},  {90, 30, 20, false, 6, false}, {-120, -40, -20, false, 5, false},
                {45, 10, 10, true, 7, false}, {90, 50, -30, true, 7, true}};
    for (const auto& r : rows) {
        const int pma = r.Premultiplied ? 1 : 0;
        const std::array<float, 4> c0 = HsbConstants(0, r.Hue, r.Saturation, r.Brightness);
        const Case toModel = {pma ? "Hsb_RGB_TO_HSB_PMA.pso" : "Hsb_RGB_TO_HSB.pso", {c0, Half, Ones}, r.Premultiplied,
                              [r, pma](GraphFilterContext* x) { return GraphFilter_Hsb(x, 0, r.Hue, r.Saturation, r.Brightness, pma); },
                              r.Bound, -1};
        Case back = toModel;
        back.Shader = pma ? "Hsb_HSB_TO_RGB_PMA.pso" : "Hsb_HSB_TO_RGB.pso";
        SCOPED_TRACE(back.Shader);
        Source = Pattern(7, r.Premultiplied && !r.ColourAboveAlpha);
        const std::vector<uint8_t> expected = Software(toModel);
        Source = Device(toModel);
        Compare(expected, Device(back), r.Bound);
    }
}

// Channel mixes that take all four channels from one image use the pre-built table, entry
// (((R x 4 + G) x 4 + B) x 4 + A) x 2; a mix of the second image draws it as the only texture.
TEST_F(FilterShaderTest, PrebuiltChannelMixesMatchTheSoftwareRoad) {
    const std::array<int, 4> rows[] = {{2, 1, 0, 3}, {3, 3, 3, 0}, {0, 0, 1, 1}, {6, 5, 4, 7}, {7, 4, 4, 5}};
    for (const auto& r : rows) {
        const int k = r[0] >= 4 ? 4 : 0;
        ChannelMixIndex = ((((r[0] - k) * 4 + (r[1] - k)) * 4 + (r[2] - k)) * 4 + (r[3] - k)) * 2;
        SCOPED_TRACE(ChannelMixIndex);
        const Case c = {"RGBAMix pre-built", {}, false,
                        [r](GraphFilterContext* x) { return GraphFilter_BlendRGBAMix(x, r[0], r[1], r[2], r[3], 0); }, 0,
                        BlendNormal};
        Source = Pattern(7, false);
        Second = Pattern(1234, false);
        const std::vector<uint8_t> expected = Software(c);
        if (k != 0) std::swap(Source, Second);
        Compare(expected, Device(c), 0);
    }
    ChannelMixIndex = -1;
}

// YUV to RGB with a UV graph of the source's size or of half of it, and with the alpha picture in the
// right half (the left half is the result). The shaders without a UV graph read U and V from the
// source's own green and red: the software road, which always takes a UV graph, is given one that
// holds those bytes in its blue and green. Both sides cut the same exact sums to whole bytes.
TEST_F(FilterShaderTest, YuvShadersMatchTheSoftwareRoad) {
    const struct {
        const char* Shader;
        int Kind, UvEdge;
        bool FromSource;
    } rows[] = {{"Y2uv1ToRgb.pso", YuvToRgbUv, Edge, false},
                {"Y2uv1ToRgb.pso", YuvToRgbUv, Edge / 2, false},
                {"Y2uv1ToRgb_RRA.pso", YuvToRgbUvRra, Edge, false},
                {"Y2uv2ToRgb.pso", YuvToRgbUv, Edge, true},
                {"Y2uv2ToRgb_RRA.pso", YuvToRgbUvRra, Edge, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.Shader) + " with a UV graph of " + std::to_string(r.UvEdge));
        const bool rra = r.Kind == YuvToRgbUvRra;
        Source = Pattern(7, false);
        Second = Pattern(1234, false);
        SecondWidth = SecondHeight = r.UvEdge;
        Second.resize((size_t)r.UvEdge * r.UvEdge * 4);
        if (r.FromSource)
            for (int p = 0; p < Edge * Edge; ++p) Second[p * 4] = Source[p * 4 + 1], Second[p * 4 + 1] = Source[p * 4 + 2];
        // The body's c0 for a source and UV graph that fill their textures.
        const std::array<float, 4> c0 = r.FromSource ? std::array<float, 4>{0, 0, 0.5f, 0} : std::array<float, 4>{1, 1, 0.5f, 0.5f};
        const Case c = {r.Shader, {c0}, false,
                        [r, rra](GraphFilterContext* x) {
                            x->Kind = r.Kind;
                            if (rra) x->X2 = Edge / 2;
                            return GraphFilter_YuvToRgb(x, SecondHandle);
                        },
                        0, -1};
        const std::vector<uint8_t> expected = Software(c);
        Compare(expected, Device(c), 0, rra ? Edge / 2 : Edge);
    }
    SecondWidth = SecondHeight = Edge;
}

}  // namespace
