// Lighting, material, fog and view state on the real device: the registers the built-in shaders read
// hold what the fixed-function pipeline is given (spot cones, lights beyond the shader registers, the
// highest enabled light, the fog switches, the core's colour sources beside the material's power), and a
// directional light and linear fog change the drawn pixels as those registers' formulas say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "D3D9TestSupport.h"
#include "graphics/VtGraphicsCamera.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics_d3d9/VtGraphicsD3D9Light.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9Shader.h"
#include "graphics_d3d9/VtGraphicsD3D9Stage.h"

using namespace Vantrel;
using namespace D3D9Test;

namespace {

// Points at register reg of layer 0 of the cached vertex float constants; each register is four
// floats, so register 5 starts at float 20.
const float* VertexFloat(int reg) {
    return (const float*)D3D9ShaderConstants.Layers[D3D9CONST_VERTEX_FLOAT][0].Values + reg * 4;
}
// Pixel float registers are laid out like the vertex ones; each vertex bool register is a single
// BOOL, so reg indexes it directly.
const float* PixelFloat(int reg) { return (const float*)D3D9ShaderConstants.Layers[D3D9CONST_PIXEL_FLOAT][0].Values + reg * 4; }
BOOL VertexBool(int reg) { return ((const BOOL*)D3D9ShaderConstants.Layers[D3D9CONST_VERTEX_BOOL][0].Values)[reg]; }

// Only the red diffuse channel varies between callers, so a register's red value tells which light
// was written there; green 0.5 and blue 0.25 stay fixed.
D3DLIGHT9 Light(D3DLIGHTTYPE type, float red, D3DVECTOR direction = {0, 0, 1}) {
    D3DLIGHT9 light = {};
    light.Type = type;
    light.Diffuse = {red, 0.5f, 0.25f, 1.0f};
    light.Direction = direction;
    light.Range = 100.0f;
    light.Attenuation0 = 1.0f;
    return light;
}

using LightRegisters = BackEndTest;

TEST_F(LightRegisters, SpotConesAndLightIndexesReachTheirRegisters) {
    // Equal cones: the cone scale is 100000 instead of a division by zero.
    D3DLIGHT9 spot = Light(D3DLIGHT_SPOT, 0.1f);
    // Theta equal to Phi makes the inner and outer cones the same, which is the case the
    // expectations below check.
    spot.Theta = spot.Phi = 0.5f;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(0, &spot), 0);
    EXPECT_EQ(VertexFloat(D3D9VertexRegister_Light + 6)[2], 100000.0f);
    EXPECT_EQ(PixelFloat(D3D9PixelRegister_Light + 6)[2], 100000.0f);
    // The pixel register's y holds the cosine of half of Phi: cos(0.5 / 2) = cos(0.25).
    EXPECT_NEAR(PixelFloat(D3D9PixelRegister_Light + 6)[1], std::cos(0.25f), 1e-6);
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Light + 1));
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Light + 2));

    // Light 3 reaches both shaders, 4 and 5 the pixel shader only, 6 neither; all reach the device.
    const struct {
        int Index;
        bool Vertex, Pixel;
    } cases[] = {{3, true, true}, {4, false, true}, {5, false, true}, {6, false, false}};
    for (const auto& c : cases) {
        // Each light gets its own red: light 3 gets 0.5, 4 gets 0.625, 5 gets 0.75 and 6 gets
        // 0.875, so a match can only come from that light.
        const float red = 0.125f * (c.Index + 1);
        const D3DLIGHT9 light = Light(D3DLIGHT_DIRECTIONAL, red);
        const uint32_t before = DeviceCalls(D3D9CALL_SetLight);
        ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(c.Index, &light), 0);
        EXPECT_EQ(DeviceCalls(D3D9CALL_SetLight), before + 1) << c.Index;
        // Each light takes seven registers and its diffuse colour is the third of them, so light
        // 3's red lands 23 registers past the light base.
        EXPECT_EQ(VertexFloat(D3D9VertexRegister_Light + 7 * c.Index + 2)[0] == red, c.Vertex) << c.Index;
        EXPECT_EQ(PixelFloat(D3D9PixelRegister_Light + 7 * c.Index + 2)[0] == red, c.Pixel) << c.Index;
    }
    // Light 4's red is 0.625; it must not show up in the material source register either.
    EXPECT_NE(VertexFloat(D3D9VertexRegister_MaterialSource)[0], 0.625f) << "light 4 stays out of VS c43";
}

TEST_F(LightRegisters, EnableKeepsTheHighestEnabledLightAndIgnoresLightsBeyondTheCache) {
    const uint32_t calls = AllDeviceCalls();
    // Index 300 is still passed to the device, which is the first LightEnable call of this test,
    // but the cached highest index does not move.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLightEnable(300, 1), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_LightEnable), 1u);
    EXPECT_EQ(AllDeviceCalls(), calls + 1);
    EXPECT_EQ(D3D9DeviceStateCache.LightMaxIndex, 0);

    const struct {
        int Index, Flag, Highest;
    } steps[] = {{2, 1, 2}, {5, 1, 5}, {5, 0, 2}, {2, 0, 0}};
    for (const auto& s : steps) {
        ASSERT_EQ(Graphics_D3D9_StateCache_SetLightEnable(s.Index, s.Flag), 0);
        EXPECT_EQ(D3D9DeviceStateCache.LightMaxIndex, s.Highest) << s.Index << " " << s.Flag;
    }
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Light + 6) == FALSE);

    // The ambient registers of an enabled light: light ambient x material ambient.
    D3DMATERIAL9 material = {};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.Emissive = {0.125f, 0, 0, 0};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    D3DLIGHT9 light = Light(D3DLIGHT_POINT, 1.0f);
    light.Ambient = {0.5f, 0.25f, 1.0f, 1.0f};
    Graphics_D3D9_StateCache_SetLight(1, &light);
    Graphics_D3D9_StateCache_SetLightEnable(1, 1);
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Light + 3));
    // Register 4 of light 1 holds light ambient times material ambient: green is 0.25 x 0.5 =
    // 0.125.
    EXPECT_FLOAT_EQ(VertexFloat(D3D9VertexRegister_Light + 7 + 4)[1], 0.125f);
    // This is the pixel shader's copy of the same product for blue: 1.0 x 0.5 = 0.5.
    EXPECT_FLOAT_EQ(PixelFloat(D3D9PixelRegister_LightColor + 3 + 2)[2], 0.5f);
    Graphics_D3D9_StateCache_SetAmbientColor(0xFF808080);
    // The red channel is emissive plus global ambient times material ambient: 0.125 + 0.5 x
    // 128/255, which is about 0.376.
    EXPECT_NEAR(PixelFloat(D3D9PixelRegister_AmbientEmissive)[0], 0.125f + 0.5f * 128 / 255.0f, 1e-6);
}

TEST_F(LightRegisters, TheMaterialCarriesTheCoresColourSourcesAfterItsPower) {
    // DrawSettings is global, so the four sources are saved here and restored at the end for the
    // tests that follow.
    const int32_t saved[4] = {DrawSettings.MaterialColorSource[0], DrawSettings.MaterialColorSource[1],
                              DrawSettings.MaterialColorSource[2], DrawSettings.MaterialColorSource[3]};
    const int32_t sources[4] = {1, 0, 1, 0};
    memcpy(DrawSettings.MaterialColorSource, sources, sizeof(sources));
    D3DMATERIAL9 material = {};
    material.Power = 8.0f;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    // x holds the power; y, z and w carry the first three colour sources, 1, 0 and 1. The fourth
    // source, 0, does not appear.
    for (const float* powerRegister : {VertexFloat(D3D9VertexRegister_Material + 2), PixelFloat(D3D9PixelRegister_Material + 2)}) {
        EXPECT_EQ(powerRegister[0], 8.0f);
        EXPECT_EQ(powerRegister[1], 1.0f);
        EXPECT_EQ(powerRegister[2], 0.0f);
        EXPECT_EQ(powerRegister[3], 1.0f);
    }
    // The same material with the same sources reaches the device once; a changed source sends it again.
    const uint32_t sent = DeviceCalls(D3D9CALL_SetMaterial);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_SetMaterial), sent);
    // Source 2 feeds w, so it turns to 0. The cache treats the changed source as a changed
    // material even though the material itself is the same.
    ASSERT_EQ(Graphics_DrawSetting_SetMaterialColorSource(2, 0), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    EXPECT_EQ(DeviceCalls(D3D9CALL_SetMaterial), sent + 1);
    EXPECT_EQ(VertexFloat(D3D9VertexRegister_Material + 2)[3], 0.0f);
    memcpy(DrawSettings.MaterialColorSource, saved, sizeof(saved));
}

TEST_F(LightRegisters, FogModeAndEnableSetTheFogSwitches) {
    // Linear mode sets the first fog switch and clears the second. The fourth switch follows fog
    // enable, which is still on here.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR), 0);
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Fog));
    EXPECT_FALSE(VertexBool(D3D9VertexBool_Fog + 1));
    EXPECT_TRUE(VertexBool(D3D9VertexBool_Fog + 3));
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    EXPECT_FALSE(VertexBool(D3D9VertexBool_Fog + 3));
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogStartEnd(2.0f, 10.0f), 0);
    // With start 2 and end 10, x = end / (end - start) = 1.25 and y = -1 / (end - start) = -0.125,
    // so z x y + x gives (10 - z) / 8.
    EXPECT_FLOAT_EQ(VertexFloat(D3D9VertexRegister_Fog)[0], 10.0f / 8.0f);
    EXPECT_FLOAT_EQ(VertexFloat(D3D9VertexRegister_Fog)[1], -1.0f / 8.0f);
    // Green byte 0x80 becomes 128/255. The colour's alpha byte is 0, yet w is 1.0, so the fog
    // colour's alpha is not taken from it.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogColor(0x00FF8000), 0);
    EXPECT_FLOAT_EQ(PixelFloat(D3D9PixelRegister_FogColor)[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(PixelFloat(D3D9PixelRegister_FogColor)[3], 1.0f);
}

// The fixed-function pipeline draws a lit or fogged full-screen quad of untransformed vertices.
class FixedFunctionScene : public BackEndTest {
protected:
    void SetUp() override {
        // This is set before the base SetUp so the library starts on the fixed-function pipeline;
        // TearDown clears it only after the base teardown.
        D3D9ShaderSettings.FixedFunctionOnly = 1;
        BackEndTest::SetUp();
        // Identity world and projection make the quad's x and y from -1 to 1 cover the whole
        // viewport, with z passed through as depth.
        const D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
        D3D9Call_Device_SetTransform(D3DTS_WORLD, &identity);
        D3D9Call_Device_SetTransform(D3DTS_PROJECTION, &identity);
        // The lights are placed by the core's view, the one the device gets.
        memcpy(&GraphicsTransform.ViewF, &identity, sizeof(identity));
        ASSERT_EQ(Graphics_D3D9_StateCache_SetViewMatrix(&identity), 0);
        Graphics_D3D9_StateCache_SetSpecularEnable(0);
        // An untextured draw without blending: the stages pass the vertex colour on.
        const int none[7] = {};
        Graphics_D3D9_StateCache_SetDrawTexture(nullptr);
        Graphics_D3D9_StateCache_SetBlendMode(0, none, 0, 0);
        Graphics_D3D9_StateCache_BuildStageSetup(nullptr, 0, 1, 1);
    }

    void TearDown() override {
        BackEndTest::TearDown();
        D3D9ShaderSettings.FixedFunctionOnly = 0;
    }

    // The colour at the centre of a quad over the whole screen at depth z.
    template <typename Vertex>
    uint32_t Draw(const Vertex (&quad)[4], DWORD fvf) {
        // Clearing to opaque black before each draw keeps an earlier draw's pixels out of this
        // reading.
        D3D9Call_Device_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        Graphics_D3D9_StateCache_SetFVF(fvf);
        D3D9Call_Device_BeginSceneOnce();
        D3D9Call_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        const std::vector<uint32_t> pixels = ReadBackBuffer(64, 64);
        // The read is 64 x 64 and the centre pixel is row 32, column 32. An empty read returns a
        // fixed colour, which is meant not to meet any expected value.
        return pixels.empty() ? 0xDEADBEEF : pixels[32 * 64 + 32];
    }
};

// In the ARGB word, shift 16 gives red, 8 gives green and 0 gives blue.
int Byte(uint32_t colour, int shift) { return (int)(colour >> shift & 0xFF); }

TEST_F(FixedFunctionScene, DirectionalLightLightsAsItsRegistersSay) {
    struct LitVertex {
        float X, Y, Z, NX, NY, NZ;
    };
    const LitVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};
    D3DMATERIAL9 material = {};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    // Source 0 takes the diffuse colour from the material, since these vertices carry no colour.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetDiffuseMaterialSource(0), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetAmbientColor(0x00202020), 0);
    ASSERT_EQ(Graphics_D3D9_Lighting_SetEnable(1), 0);
    const float degrees[] = {0.0f, 60.0f, 90.0f, 135.0f};
    for (float angle : degrees) {
        const float r = angle * 3.14159265f / 180.0f;
        // The light's direction is (0, sin, cos). At 0 degrees it runs along +z against the
        // normal, giving full light; at 90 degrees it grazes, giving 0; at 135 degrees it points
        // away.
        const D3DLIGHT9 light = Light(D3DLIGHT_DIRECTIONAL, 0.75f, {0, std::sin(r), std::cos(r)});
        ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(0, &light), 0);
        ASSERT_EQ(Graphics_D3D9_StateCache_SetLightEnable(0, 1), 0);
        // Colour = ambient-and-emissive register + max(0, normal . -direction) x light diffuse x material diffuse.
        const float* direction = VertexFloat(D3D9VertexRegister_Light + 1);
        const float* diffuse = VertexFloat(D3D9VertexRegister_Light + 2);
        const float* base = VertexFloat(D3D9VertexRegister_AmbientEmissive);
        const float* materialDiffuse = VertexFloat(D3D9VertexRegister_Material);
        // Worked at 0 degrees: lambert is 1 and base is about 32/255, so red is 0.125 + 0.75 =
        // 0.875, about 223, and green is 0.125 + 0.5, about 159. At 60 degrees lambert is 0.5, so
        // red is 0.5.
        const float lambert = std::max(0.0f, direction[2]);   // normal (0, 0, -1)
        const uint32_t pixel = Draw(quad, D3DFVF_XYZ | D3DFVF_NORMAL);
        for (int c = 0; c < 3; ++c) {
            // The sum is capped at 1 because the drawn channel saturates at 255.
            const float value = std::min(1.0f, base[c] + lambert * diffuse[c] * materialDiffuse[c]);
            EXPECT_NEAR(Byte(pixel, 16 - 8 * c), value * 255.0f, 3.0f) << angle << " degrees, channel " << c;
        }
    }
    // The last light set is the 135 degree one, whose lambert is 0, so only the 0x20 ambient
    // remains.
    EXPECT_NEAR(Byte(Draw(quad, D3DFVF_XYZ | D3DFVF_NORMAL), 16), 0x20, 3) << "behind the light: ambient only";
}

TEST_F(FixedFunctionScene, LinearFogMixesTheFogColourAsItsRegisterSays) {
    struct ColourVertex {
        float X, Y, Z;
        uint32_t Colour;
    };
    // Lighting is off so the white vertex colour reaches fog unchanged.
    Graphics_D3D9_Lighting_SetEnable(0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogColor(0xFF0000FF), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR), 0);
    // With start 0 and end 1, x is 1 and y is -1, so kept = 1 - z: depth 0.25 keeps 0.75 of white,
    // about 191 in red and green.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogStartEnd(0.0f, 1.0f), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
    const float depths[] = {0.25f, 0.5f, 0.75f};
    for (float z : depths) {
        const ColourVertex quad[4] = {{-1, 1, z, 0xFFFFFFFF}, {1, 1, z, 0xFFFFFFFF}, {-1, -1, z, 0xFFFFFFFF}, {1, -1, z, 0xFFFFFFFF}};
        // The part of the vertex colour left: z x c10.y + c10.x, clamped.
        const float* fog = VertexFloat(D3D9VertexRegister_Fog);
        const float kept = std::clamp(z * fog[1] + fog[0], 0.0f, 1.0f);
        const uint32_t pixel = Draw(quad, D3DFVF_XYZ | D3DFVF_DIFFUSE);
        EXPECT_NEAR(Byte(pixel, 16), kept * 255.0f, 3.0f) << "depth " << z;
        EXPECT_NEAR(Byte(pixel, 8), kept * 255.0f, 3.0f) << "depth " << z;
        // Both the vertex colour and the blue fog colour have blue at 255, so blue stays 255 at
        // every depth.
        EXPECT_EQ(Byte(pixel, 0), 255) << "depth " << z;
    }
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    const ColourVertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}};
    // The alpha byte is masked off, so only the colour channels must stay white with fog disabled.
    EXPECT_EQ(Draw(quad, D3DFVF_XYZ | D3DFVF_DIFFUSE) & 0xFFFFFF, 0xFFFFFFu) << "fog off";
}

}  // namespace
