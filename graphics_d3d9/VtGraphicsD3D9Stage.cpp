// Direct3D 9 texture-stage and blend set-up: the blend-mode table, the stage templates, the derivation
// from the normal-draw state and the application against the device's copy.
// Stands on the call layer, the state cache, the normal-draw state, the shader-constant manager, the
// built-in shader objects, the vertex batch and the graphics core's handles and settings.
#include "graphics_d3d9/VtGraphicsD3D9Stage.h"

#include <string.h>

#include "graphics/VtGraphics.h"
#include "graphics/VtGraphicsDispatch.h"
#include "graphics/VtGraphicsDrawSetting.h"
#include "graphics/VtGraphicsImage.h"
#include "graphics/VtGraphicsShadowMap.h"
#include "graphics_d3d9/VtGraphicsD3D9Batch.h"
#include "graphics_d3d9/VtGraphicsD3D9Device.h"
#include "graphics_d3d9/VtGraphicsD3D9NormalDraw.h"
#include "graphics_d3d9/VtGraphicsD3D9Operation.h"
#include "graphics_d3d9/VtGraphicsD3D9Shader.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderConstant.h"
#include "graphics_d3d9/VtGraphicsD3D9ShaderPack.h"

namespace Vantrel {

// ---- Blend-mode table ----

#define VT_ROW(s, d, o, sa, da, oa, type, enable, separate, test) \
    {D3DBLEND_##s, D3DBLEND_##d, D3DBLENDOP_##o, D3DBLEND_##sa, D3DBLEND_##da, D3DBLENDOP_##oa, type, enable, separate, test}
// Row whose factors are -1: BlendState sends nothing for a -1 factor, so the blend factors already
// on the device stay in place, and a forced run re-sends the applied copy's values instead.
#define VT_KEEP_ROW(type, enable, separate, test) {-1, -1, D3DBLENDOP_ADD, -1, -1, D3DBLENDOP_ADD, type, enable, separate, test}

// Indexed by Normal.BlendMode in Derive, except that mode 0 can be moved to row 14 or 1 and mode 3
// to row 16. The last four columns are the colour type, which picks the stage template or built-in
// shader, then the blend enable, the separate-alpha enable and whether a textured draw without a
// blend graph gets an alpha test while blending. For mode 32 the factors of row 32 are replaced by
// the user parameters.
const D3D9BlendModeRow D3D9BlendModeTable[D3D9BlendModeCount] = {
    VT_KEEP_ROW(0, 0, 0, 1),                                                                  // 0
    VT_ROW(SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 0, 1, 0, 1),               // 1
    VT_ROW(SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 1),                               // 2
    VT_ROW(INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 1),                     // 3
    VT_ROW(ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 0, 1, 0, 0),                             // 4
    VT_ROW(SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 1),                               // 5
    VT_KEEP_ROW(0, 0, 0, 1),                                                                  // 6
    VT_KEEP_ROW(0, 0, 0, 1),                                                                  // 7
    VT_ROW(ZERO, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0),                                       // 8
    VT_ROW(INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 0),                     // 9
    VT_ROW(SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 2, 1, 0, 1),               // 10
    VT_ROW(ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 1, 1, 0, 1),                             // 11
    VT_ROW(SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 3, 1, 0, 1),               // 12
    VT_ROW(SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 3, 1, 0, 1),                               // 13
    VT_ROW(ONE, ZERO, ADD, ONE, ZERO, ADD, 0, 1, 0, 0),                                       // 14
    VT_ROW(ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0),                         // 15
    VT_ROW(SRCALPHA, ONE, REVSUBTRACT, SRCALPHA, ONE, REVSUBTRACT, 0, 1, 0, 1),               // 16
    VT_ROW(ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 4, 1, 0, 1),                         // 17
    VT_ROW(ONE, ONE, ADD, ONE, ONE, ADD, 4, 1, 0, 1),                                         // 18
    VT_ROW(ONE, ONE, REVSUBTRACT, ONE, ONE, REVSUBTRACT, 4, 1, 0, 1),                         // 19
    VT_ROW(ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 5, 1, 0, 1),                         // 20
    VT_ROW(ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 6, 1, 0, 1),                         // 21
    VT_ROW(ONE, ONE, ADD, ONE, ONE, ADD, 6, 1, 0, 1),                                         // 22
    VT_ROW(ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0, 1, 0, 0),                                     // 23
    VT_ROW(ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0),                         // 24
    VT_ROW(ONE, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0),                                        // 25
    VT_ROW(DESTCOLOR, INVSRCALPHA, ADD, ZERO, ONE, ADD, 0, 1, 1, 0),                          // 26
    VT_ROW(ZERO, INVSRCCOLOR, ADD, ZERO, INVSRCALPHA, ADD, 0, 1, 1, 0),                       // 27
    VT_ROW(SRCALPHA, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 1, 0),                    // 28
    VT_ROW(SRCALPHA, ONE, ADD, ONE, ONE, ADD, 0, 1, 1, 0),                                    // 29
    VT_ROW(DESTCOLOR, INVSRCALPHA, ADD, INVSRCALPHA, INVSRCALPHA, ADD, 0, 1, 1, 0),           // 30
    VT_ROW(ONE, INVSRCCOLOR, ADD, INVSRCCOLOR, INVSRCCOLOR, ADD, 0, 1, 1, 0),                 // 31
    VT_ROW(SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 0, 1, 0, 0),               // 32
    VT_ROW(ZERO, ONE, ADD, ONE, ZERO, ADD, 0, 1, 1, 0),                                       // 33
    VT_ROW(ZERO, ONE, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0),                              // 34
    VT_ROW(ZERO, ONE, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0),                                  // 35
    VT_ROW(ZERO, SRCALPHA, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0),                         // 36
    VT_ROW(ZERO, SRCALPHA, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0),                             // 37
};
#undef VT_ROW
#undef VT_KEEP_ROW

// User blend codes 0 to 10 in order. Derive's mode 32 passes each of the six parameters through
// this map, and any code outside 0..10 becomes -1, which BlendState leaves unsent.
const int32_t D3D9UserBlendFactorMap[11] = {D3DBLEND_ZERO,     D3DBLEND_ONE,         D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR,
                                            D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR,
                                            D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT};

// ---- Stage templates ----

namespace {

// Argument modifiers ORed into a stage argument: COMPLEMENT inverts the argument, REPLICATE
// spreads its alpha across the colour channels.
constexpr int16_t COMPLEMENT = D3DTA_COMPLEMENT;
constexpr int16_t REPLICATE = D3DTA_ALPHAREPLICATE;

// A template written stage by stage; the stage after the last one disables colour and alpha.
struct TemplateWriter {
    // Count is the index of the next stage Add writes, and also the number of stages written so
    // far.
    D3D9StageTemplate Template = {};
    int Count = 0;

    // Every stage starts disabled with -1 arguments, result and coordinate set, so whatever Add
    // does not overwrite ends the chain and sends no argument states.
    constexpr TemplateWriter() {
        for (D3D9StageEntry& e : Template.Stages) e = {0, -1, -1, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE};
    }
    // Writes the next stage with result argument 0 (current). There is no bounds check, so a
    // template may not add more stages than Stages holds; in the constant-evaluated table an
    // overrun would stop compilation.
    constexpr void Add(int coordinates, int colourOp, int colour1, int colour2, int alphaOp, int alpha1, int alpha2) {
        D3D9StageEntry& e = Template.Stages[Count++];
        e = {0, coordinates, 0, (int16_t)alpha1, (int16_t)alpha2, (int16_t)alphaOp, (int16_t)colour1, (int16_t)colour2, (int16_t)colourOp};
    }
    // Templates bind no texture, so stage 0's Texture field carries the stage count; CopyTemplate
    // reads it back and zeroes it.
    constexpr D3D9StageTemplate Finish() {
        Template.Stages[0].Texture = (uintptr_t)Count;
        return Template;
    }
};

// The colour treatment of a type after a blend graph's scheme, on the current colour; the diffuse colour
// and alpha join here (for type 0 only when asked).
constexpr void AddTypeTail(TemplateWriter& w, int type, bool diffuse, int useBlend) {
    // Type 1 adds nothing here, and type 0 adds a stage only when diffuse is asked. Types 4 and 5
    // always add two stages; type 6 adds its second stage only when useBlend is set.
    const int cur = D3DTA_CURRENT, dif = D3DTA_DIFFUSE;
    switch (type) {
        case 0:
            if (diffuse) w.Add(0, D3DTOP_MODULATE, cur, dif, D3DTOP_MODULATE, cur, dif);
            break;
        case 2: w.Add(0, D3DTOP_MODULATE, cur | COMPLEMENT, dif, D3DTOP_MODULATE, cur, dif); break;
        case 3: w.Add(0, D3DTOP_MODULATE4X, cur, dif, D3DTOP_MODULATE, cur, dif); break;
        case 4:
        case 5:
            w.Add(0, D3DTOP_MODULATE, type == 5 ? cur | COMPLEMENT : cur, dif, D3DTOP_MODULATE, cur, dif);
            w.Add(0, D3DTOP_MODULATE, cur, cur | REPLICATE, D3DTOP_SELECTARG1, cur, -1);
            break;
        case 6:
            w.Add(0, D3DTOP_MODULATE4X, cur, dif, D3DTOP_MODULATE, cur, dif);
            if (useBlend) w.Add(0, D3DTOP_MODULATE, cur, dif | REPLICATE, D3DTOP_SELECTARG1, cur, -1);
            break;
        default: break;
    }
}

// The index packs five choices: a in 0..2, the useBlend bit, the useDiffuse bit, the blend-graph
// variant v in 0..3 and the type. For example, index 77 gives a = 2, useBlend = 25 % 2 = 1,
// useDiffuse = 12 % 2 = 0, v = 6 % 4 = 2 and type = 1.
constexpr D3D9StageTemplate MakeTemplate(int index) {
    const int a = index % 3, useBlend = index / 3 % 2, useDiffuse = index / 6 % 2, v = index / 12 % 4, type = index / 48;
    const int tex = D3DTA_TEXTURE, dif = D3DTA_DIFFUSE, cur = D3DTA_CURRENT, fac = D3DTA_TFACTOR;
    TemplateWriter w;
    // Single-texture variant. With a = 0 the alpha comes from the diffuse colour; otherwise it
    // comes from the texture, modulated by diffuse when useBlend is set.
    if (v == 0) {
        int alphaOp = D3DTOP_SELECTARG1, alpha1 = dif, alpha2 = -1;
        if (a != 0) {
            alpha1 = tex;
            if (useBlend) alphaOp = D3DTOP_MODULATE, alpha2 = dif;
        }
        int colourOp = D3DTOP_SELECTARG1, colour1 = tex, colour2 = -1;
        // Types 2 and 5 invert the texel colour.
        const int texel = type == 2 || type == 5 ? tex | COMPLEMENT : tex;
        switch (type) {
            case 0:
            case 1:
            case 2:
                colour1 = texel;
                if (useDiffuse) colourOp = D3DTOP_MODULATE, colour2 = dif;
                break;
            case 3:
            case 6: colourOp = D3DTOP_MODULATE4X, colour2 = dif; break;
            default:   // 4 and 5
                colour1 = texel;
                if (useDiffuse) colourOp = D3DTOP_MODULATE, colour2 = dif;
                else if (useBlend) colourOp = D3DTOP_MODULATE, colour2 = dif | REPLICATE;
                break;
        }
        w.Add(0, colourOp, colour1, colour2, alphaOp, alpha1, alpha2);
        // Type 1 adds a second stage that blends the current colour toward the texture factor by
        // the current alpha.
        if (type == 1) w.Add(0, D3DTOP_BLENDCURRENTALPHA, cur, fac, D3DTOP_SELECTARG1, cur, -1);
        // Types 4 and 5 with both diffuse and blend, and type 6 with blend, finish by modulating
        // the colour with the diffuse alpha.
        if (((type == 4 || type == 5) && useDiffuse && useBlend) || (type == 6 && useBlend))
            w.Add(0, D3DTOP_MODULATE, cur, dif | REPLICATE, D3DTOP_SELECTARG1, cur, -1);
        return w.Finish();
    }
    // Type 1 with a blend graph yields a count of 0, and the constructor's disabled stage 0 stays.
    if (type == 1) return w.Finish();   // no stages: stage 0 disabled
    // In the blend-graph variants, either flag brings the diffuse colour in through AddTypeTail.
    const bool diffuse = useDiffuse || useBlend;
    if (v == 1) {
        // Crossfade: the blend graph (stage 0) and the draw texture (stage 1) mixed by the factor's alpha.
        // Types 3 and 6 keep it too: a five-stage scheme of their own would read a texture in its fourth
        // stage (ADD(CURRENT, TEXTURE)), where this binding (blend graph 0, draw texture 1) has none.
        w.Add(0, D3DTOP_SELECTARG1, tex, -1, D3DTOP_SELECTARG1, tex, -1);
        // This stage reads coordinate set 1, the draw texture's coordinates.
        w.Add(1, D3DTOP_BLENDFACTORALPHA, cur, tex, D3DTOP_BLENDFACTORALPHA, cur, tex);
        AddTypeTail(w, type, diffuse, useBlend);
    } else if (v == 2) {
        // Transition: the blend graph's alpha moved by the factor's alpha decides where the draw texture shows.
        const bool telling = type == 0 && a == 0 && useDiffuse == 0 && useBlend == 0;
        // Stage 0's alpha is texture × factor only in the fully plain case, and texture + factor
        // otherwise. Derive's kind-1 path rewrites this alpha operation to SUBTRACT or ADD when
        // the width is above 1.
        w.Add(0, D3DTOP_SELECTARG1, dif, -1, telling ? D3DTOP_MODULATE : D3DTOP_ADD, tex, fac);
        // With a == 1 an extra stage modulates the alpha by the specular colour, which pushes the
        // draw texture to stage 2. BindNormalTextures and Derive's ignore edit both follow that
        // shift.
        if (a == 1) w.Add(0, D3DTOP_SELECTARG1, cur, -1, D3DTOP_MODULATE, D3DTA_SPECULAR, cur);
        const bool plain = type == 0;
        // The draw texture stage, on coordinate set 1. Its colour is modulated by diffuse only for
        // type 0 with useDiffuse set, and its alpha takes the texture when a == 1 and diffuse
        // otherwise.
        w.Add(1, plain && useDiffuse ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, tex, plain && useDiffuse ? dif : -1,
              D3DTOP_MODULATE, cur, a == 1 ? tex : dif);
        // Diffuse is passed as false, so type 0 gets no extra diffuse stage here.
        AddTypeTail(w, type, false, useBlend);
    } else {
        // Alpha from the blend graph: the draw texture (stage 0) takes its alpha from the blend graph (stage 1).
        w.Add(1, D3DTOP_SELECTARG1, tex, -1, D3DTOP_SELECTARG1, tex, -1);
        w.Add(0, D3DTOP_SELECTARG1, cur, -1, D3DTOP_MODULATE, cur, tex);
        AddTypeTail(w, type, diffuse, useBlend);
    }
    return w.Finish();
}

// The constexpr constructor makes the compiler compute all templates, so no table building runs at
// start-up.
struct TemplateTable {
    D3D9StageTemplate Templates[D3D9StageTemplateCount];
    constexpr TemplateTable() : Templates() {
        for (int i = 0; i < D3D9StageTemplateCount; ++i) Templates[i] = MakeTemplate(i);
    }
};
constexpr TemplateTable Templates;

}  // namespace

// Seven groups of 48 give 336 copies of the compile-time templates. A D3D9StageTemplateCount above
// 336 would zero-fill the extra entries, and one below would not compile.
const D3D9StageTemplate D3D9StageTemplateTable[D3D9StageTemplateCount] = {
#define VT_T(i) Templates.Templates[i]
#define VT_T8(i) VT_T(i), VT_T(i + 1), VT_T(i + 2), VT_T(i + 3), VT_T(i + 4), VT_T(i + 5), VT_T(i + 6), VT_T(i + 7)
#define VT_T48(i) VT_T8(i), VT_T8(i + 8), VT_T8(i + 16), VT_T8(i + 24), VT_T8(i + 32), VT_T8(i + 40)
    VT_T48(0), VT_T48(48), VT_T48(96), VT_T48(144), VT_T48(192), VT_T48(240), VT_T48(288),
#undef VT_T48
#undef VT_T8
#undef VT_T
};

// ---- Building and applying ----

namespace {

// Short names for the shared state-cache and normal-draw records that every function below reads
// and updates.
D3D9DeviceStateCacheRecord& Cache = D3D9DeviceStateCache;
D3D9NormalDrawStateRecord& Normal = D3D9NormalDrawState;

// The first device texture of a Graph handle, or the colour texture of a ShadowMap handle; null for any
// other value.
IDirect3DTexture9* HandleTexture(uintptr_t handle) {
    // The handle is narrowed to int, and both 0 and -1 mean no texture.
    const int value = (int)handle;
    if (value == 0 || value == -1) return nullptr;
    // A value that names a graph is resolved through its record; any other value is tried as a
    // shadow map.
    if (GraphHandleRecord* graph = Graphics_Image_GetGraphRecord(value, 0)) {
        // The part's platform area begins with its texture.
        GraphOrigRecord* orig = graph->Orig;
        // Each link of the chain is checked, so a graph without parts or without a platform area
        // yields null rather than a crash.
        if (orig == nullptr || orig->partCount < 1 || orig->parts == nullptr || orig->parts[0].platformArea == nullptr)
            return nullptr;
        return (IDirect3DTexture9*)orig->parts[0].platformArea[0];
    }
    return Graphics_D3D9_ShadowMap_TextureOf(value);
}

// The work set of one build: the set-up to apply, its textures, and the built-in shader chosen.
struct Work {
    // The header and stages to apply. Its Texture fields are not what gets bound; Textures holds
    // the per-stage bindings.
    D3D9StageSetup Setup;
    IDirect3DTexture9* Textures[D3D9TextureStageCount];
    IDirect3DPixelShader9* Shader;
    int UseShader;
    // Includes the disabled stage after the last one and any shadow-map stages, capped at
    // D3D9TextureStageCount.
    int StageCount;   // stages to apply
};

// Coordinate set 0 and result argument 0 (current) are written along with the operations.
void SetStage(D3D9StageEntry& e, int colourOp, int colour1, int colour2, int alphaOp, int alpha1, int alpha2) {
    e = {0, 0, 0, (int16_t)alpha1, (int16_t)alpha2, (int16_t)alphaOp, (int16_t)colour1, (int16_t)colour2, (int16_t)colourOp};
}

// Same disabled entry as the template constructor: -1 fields are skipped by StageState,
// StageStates and CoordinateSet.
void DisableStage(D3D9StageEntry& e) { e = {0, -1, -1, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE}; }

// Copies all template stages and moves the count stored in stage 0's Texture field into
// StageCount, then clears that field.
void CopyTemplate(Work& work, int index) {
    const D3D9StageTemplate& t = D3D9StageTemplateTable[index];
    memcpy(work.Setup.Stages, t.Stages, sizeof(t.Stages));
    work.Setup.StageCount = (int32_t)t.Stages[0].Texture;
    work.Setup.Stages[0].Texture = 0;
}

// The texture of the plain white graph, made on first use.
IDirect3DTexture9* WhiteTexture() {
    // Only a positive graph handle is looked up; otherwise the result is null.
    const int graph = Graphics_Image_GetPlainWhiteGraph();
    IDirect3DTexture9* texture = graph > 0 ? HandleTexture((uintptr_t)graph) : nullptr;
    // The scene-begin call runs on every use, whether or not a texture was found.
    D3D9Call_Device_BeginSceneOnce();
    return texture;
}

// The textures of the quick path and of the derived path's blend-graph kinds.
void BindNormalTextures(IDirect3DTexture9* textures[]) {
    // The stage order must match the template variants. Kind 0 (crossfade) puts the blend graph
    // first, kind 2 puts the draw texture first, and kind 1 puts the draw texture at stage 2 when
    // alpha blending is wanted, because a == 1 adds the specular stage. Only indices up to 2 are
    // written; the caller's array must start zeroed.
    IDirect3DTexture9* draw = Normal.DrawTexture;
    IDirect3DTexture9* blend = Normal.BlendTexture;
    if (blend == nullptr) {
        textures[0] = draw;
    } else if (Normal.BlendGraphKind == 2) {
        textures[0] = draw, textures[1] = blend;
    } else if (Normal.BlendGraphKind == 0) {
        textures[0] = blend, textures[1] = draw;
    } else {
        textures[0] = blend;
        textures[Normal.AlphaBlendWanted ? 2 : 1] = draw;
    }
}

// Stage colour arguments of the ignore-texture-colour edit of a kind-1 draw stage.
void IgnoreColourOfDrawStage(D3D9StageEntry& e) {
    // A SELECTARG1 of the texture becomes the current colour, keeping any complement. A modulate
    // whose first argument is the texture becomes SELECTARG2, so only the other argument's colour
    // is left.
    const int op = e.ColorOp;
    if (op == D3DTOP_SELECTARG1 && (e.ColorArg1 & ~COMPLEMENT) == D3DTA_TEXTURE)
        e.ColorArg1 = (int16_t)(D3DTA_CURRENT | (e.ColorArg1 & COMPLEMENT));
    else if ((op == D3DTOP_MODULATE || op == D3DTOP_MODULATE2X || op == D3DTOP_MODULATE4X) && e.ColorArg1 == D3DTA_TEXTURE)
        e.ColorOp = D3DTOP_SELECTARG2;
}

// The whole derived set-up (no record, past the quick path).
void Derive(Work& work, int shaderFlag) {
    const D3D9DeviceStateRecord& device = D3D9DeviceState;
    // Clearing both flags sends the next build down the quick path unless something sets them
    // again.
    Normal.TextureChanged = 0;
    Normal.SetupNeeded = 0;
    Cache.StateChanged = 1;

    // A blend mode outside the table falls back to row 0.
    const int mode = Normal.BlendMode >= 0 && Normal.BlendMode < D3D9BlendModeCount ? Normal.BlendMode : 0;
    const int T = Normal.AlphaTestWanted, B = Normal.AlphaBlendWanted;
    const bool blendGraph = Normal.BlendTexture != nullptr;
    const int kind = Normal.BlendGraphKind;
    int row = mode;
    // For mode 0, a draw target first selects row 14. Row 1 then overrides it whenever a draw
    // texture needs alpha blending: a kind-0 or kind-2 blend graph with test or blend wanted, any
    // kind-1 blend graph, or plain blending without a blend graph.
    if (mode == 0) {
        if (DrawSettings.DrawTargetFlag) row = 14;
        if (Normal.DrawTexture != nullptr &&
            ((blendGraph && (kind == 0 || kind == 2) && (T || B)) || (blendGraph && kind == 1) || (!blendGraph && B)))
            row = 1;
    }
    // Mode 3 switches to the reverse-subtract row only when the device reports blend-operation
    // support.
    if (mode == 3 && device.BlendOperation) row = 16;
    const D3D9BlendModeRow& r = D3D9BlendModeTable[row];
    D3D9StageSetup& s = work.Setup;
    s.SrcBlend = r.SrcBlend, s.DestBlend = r.DestBlend, s.BlendOp = r.BlendOp;
    s.SrcBlendAlpha = r.SrcBlendAlpha, s.DestBlendAlpha = r.DestBlendAlpha, s.BlendOpAlpha = r.BlendOpAlpha;
    s.BlendEnable = r.BlendEnable;
    s.SeparateAlphaEnable = r.SeparateAlpha;
    // p[0] is the enable and p[1..6] are the colour and alpha codes. For example, p = {1, 4, 5,
    // ...} gives SRCALPHA and INVSRCALPHA as the colour factors.
    if (mode == 32) {
        auto factor = [](int code) { return code >= 0 && code <= 10 ? D3D9UserBlendFactorMap[code] : -1; };
        const int32_t* p = Normal.BlendParams;
        s.SrcBlend = factor(p[1]), s.DestBlend = factor(p[2]), s.BlendOp = factor(p[3]);
        s.SrcBlendAlpha = factor(p[4]), s.DestBlendAlpha = factor(p[5]), s.BlendOpAlpha = factor(p[6]);
        s.BlendEnable = p[0] != 0;
    }
    const int type = r.Type;
    // Defaults: an opaque white factor and no alpha test. Reference and function are taken from
    // the applied copy, so HeaderState sends neither unless a later step changes them.
    s.TextureFactor = 0xFFFFFFFF;
    s.AlphaTestEnable = 0;
    s.AlphaRef = Cache.Applied.AlphaRef;
    s.AlphaFunc = Cache.Applied.AlphaFunc;

    // a selects the template alpha source. It is 1 when blending is wanted, 2 when testing is
    // wanted or depth is on without a blend graph, and 0 otherwise. For example, T = 0, B = 0,
    // ZEnable 1 and no blend graph give 2.
    const int a = B ? 1 : T ? 2 : (Cache.ZEnable == 1 && !blendGraph) ? 2 : 0;
    // Variants 1 to 3 correspond to blend-graph kinds 0 to 2.
    const int v = blendGraph ? kind + 1 : 0;
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    int layout = 0;

    if (Normal.DrawTexture == nullptr) {
        batch.SkipDraw = 0;
        if (work.UseShader) {
            s.StageCount = 0;
            // Untextured shaders sit at even indices, one per type.
            work.Shader = D3D9ShaderObjects.Untextured[type * 2];
        } else {
            const int dif = D3DTA_DIFFUSE;
            D3D9StageEntry* st = s.Stages;
            s.StageCount = 1;
            switch (type) {
                case 0: SetStage(st[0], D3DTOP_SELECTARG2, -1, dif, D3DTOP_SELECTARG2, -1, dif); break;
                case 1: SetStage(st[0], D3DTOP_BLENDDIFFUSEALPHA, dif, D3DTA_TFACTOR, D3DTOP_SELECTARG1, dif, -1); break;
                case 2: SetStage(st[0], D3DTOP_SELECTARG1, dif | COMPLEMENT, -1, D3DTOP_SELECTARG1, dif, -1); break;
                // These types use MODULATE4X with a texture argument, so a white texture is bound
                // to make the result four times the diffuse colour.
                case 3:
                case 6:
                    work.Textures[0] = WhiteTexture();
                    SetStage(st[0], D3DTOP_MODULATE4X, dif, D3DTA_TEXTURE, D3DTOP_SELECTARG1, dif, -1);
                    if (type == 6) {
                        SetStage(st[1], D3DTOP_MODULATE, D3DTA_CURRENT, dif | REPLICATE, D3DTOP_SELECTARG1, D3DTA_CURRENT, -1);
                        s.StageCount = 2;
                    }
                    break;
                case 4: SetStage(st[0], D3DTOP_MODULATE, dif, dif | REPLICATE, D3DTOP_SELECTARG1, dif, -1); break;
                default: SetStage(st[0], D3DTOP_MODULATE, dif | COMPLEMENT, dif | REPLICATE, D3DTOP_SELECTARG1, dif, -1); break;
            }
            // The stage after the last one is disabled to end the chain.
            DisableStage(st[s.StageCount]);
        }
        layout = 0;
    } else if (!blendGraph) {
        batch.SkipDraw = 0;
        // Each branch picks a layout of 0, 1 or 2 for the vertex batch; it is applied once after
        // the branches.
        layout = 1;
        work.Textures[0] = Normal.DrawTexture;
        if (work.UseShader) {
            s.StageCount = 1;
            // The shader index is 2·I + 4·K + 8·type. For example, type 2 with ignored texture
            // colour and a ≠ 0 gives 4 + 16 = 20.
            const int K = Normal.IgnoreTextureColor ? 1 : 0, I = a == 0 ? 1 : 0;
            work.Shader = D3D9ShaderObjects.Textured[2 * I + 4 * K + 8 * type];
        } else {
            CopyTemplate(work, D3D9StageTemplateIndex(a, Normal.UseBlend ? 1 : 0, Normal.UseDiffuseColor ? 1 : 0, 0, type));
            // The texture colour is swapped for the texture factor, opaque white by default, so
            // the colour comes from the factor and diffuse while the texture still supplies alpha.
            if (Normal.IgnoreTextureColor) {
                D3D9StageEntry& e = s.Stages[0];
                if (e.ColorArg1 == D3DTA_TEXTURE) e.ColorArg1 = D3DTA_TFACTOR;
                else if (e.ColorArg1 == (D3DTA_TEXTURE | COMPLEMENT)) e.ColorArg1 = D3DTA_TFACTOR | COMPLEMENT;
            }
        }
        // A wanted test drops texels with alpha of 16 or less. Otherwise, a blending row marked
        // for testing drops only alpha 0.
        if (T) s.AlphaTestEnable = 1, s.AlphaRef = 16, s.AlphaFunc = D3DCMP_GREATER;
        else if (s.BlendEnable && r.AlphaTestWhenBlending) s.AlphaTestEnable = 1, s.AlphaRef = 0, s.AlphaFunc = D3DCMP_GREATER;
    } else {
        layout = 2;
        // Blend graphs are never drawn with the built-in shaders.
        work.UseShader = 0;
        CopyTemplate(work, D3D9StageTemplateIndex(a, Normal.UseBlend ? 1 : 0, Normal.UseDiffuseColor ? 1 : 0, v, type));
        BindNormalTextures(work.Textures);
        D3D9StageEntry* st = s.Stages;
        const bool ignore = Normal.IgnoreTextureColor != 0;
        if (kind == 0) {
            batch.SkipDraw = 0;
            if (T || s.BlendEnable || B) s.AlphaTestEnable = 1, s.AlphaRef = 0, s.AlphaFunc = D3DCMP_GREATER;
            // The low byte of the first parameter becomes the factor's alpha for the crossfade;
            // for example, 128 gives 0x80FFFFFF.
            s.TextureFactor = (uint32_t)(Normal.BlendGraphParams[0] & 0xFF) << 24 | 0xFFFFFF;
            if (ignore) {
                st[0].ColorOp = D3DTOP_SELECTARG1, st[0].ColorArg1 = D3DTA_DIFFUSE;
                st[1].ColorOp = D3DTOP_SELECTARG1, st[1].ColorArg1 = D3DTA_CURRENT;
                if (s.StageCount == 3) st[2].ColorOp = D3DTOP_SELECTARG1, st[2].ColorArg1 = D3DTA_CURRENT;
            }
        } else if (kind == 1) {
            const int u = Normal.BlendGraphParams[0], width = Normal.BlendGraphParams[1];
            // A threshold of 255 marks the draw to be skipped by the batch.
            batch.SkipDraw = u == 255 ? 1 : 0;
            // A width of 1 or less gives a hard edge from the alpha test at the threshold, with
            // blending off and factor alpha 0. A threshold of 0 is raised to 1 when test or blend
            // is wanted, so fully transparent texels still drop.
            if (width <= 1) {
                s.AlphaTestEnable = 1;
                s.AlphaRef = u == 0 && (T || B) ? 1 : u;
                s.AlphaFunc = D3DCMP_GREATEREQUAL;
                s.BlendEnable = 0;
                s.TextureFactor = 0x00FFFFFF;
            } else {
                s.AlphaTestEnable = 0;
                s.BlendEnable = 1;
                int m, split, op;
                // Wider softening uses a smaller multiplier on stage 1's alpha. Bands are up to
                // 64, up to 128, and above 128.
                if (width <= 64) m = 1280, split = 1024, op = D3DTOP_MODULATE4X;
                else if (width <= 128) m = 768, split = 512, op = D3DTOP_MODULATE2X;
                else m = 512, split = 256, op = D3DTOP_MODULATE;
                // G falls from m at threshold 0 to 0 at threshold 255. For example, width 100 and
                // u = 51 give G = 768 − 153 = 615, and u = 200 gives G = 768 − 602 = 166.
                const int G = m - u * m / 255;
                st[1].AlphaOp = (int16_t)op;
                int factorAlpha;
                // Below the split, stage 0 subtracts. With G = 166 and split 512, k = 42330 / 512
                // = 82, so the factor alpha is 173.
                if (G < split) {
                    const int k = G * 255 / split;
                    factorAlpha = 255 - k;
                    st[0].AlphaOp = D3DTOP_SUBTRACT;
                } else {
                    // At or above the split, stage 0 adds. With G = 615 in the 128 band, k = 103 ·
                    // 128 / 256 = 51. In the widest band the split is 256, so G − 256 is G −
                    // split.
                    const int k = width <= 64 ? (G - split) * 64 / 256 : width <= 128 ? (G - split) * 128 / 256 : (G - 256) * 255 / 256;
                    factorAlpha = k;
                    st[0].AlphaOp = D3DTOP_ADD;
                }
                s.TextureFactor = (uint32_t)(factorAlpha & 0xFF) << 24 | 0xFFFFFF;
            }
            // The draw texture's stage is 2 when blending is wanted, because the specular stage
            // comes before it.
            if (ignore) IgnoreColourOfDrawStage(st[B ? 2 : 1]);
        } else {
            batch.SkipDraw = 0;
            // When blending, alpha 0 is discarded; with ignored texture colour, stage 0 takes the
            // diffuse colour.
            if (s.BlendEnable) s.AlphaTestEnable = 1, s.AlphaRef = 0, s.AlphaFunc = D3DCMP_GREATER;
            if (ignore) st[0].ColorArg1 = D3DTA_DIFFUSE;
        }
    }
    (void)shaderFlag;
    Graphics_D3D9_VertexBatch_SetLayout(layout);

    // When the number of stages in use changes, the filter mode and anisotropy are re-sent under a
    // forced cache so that newly used stages get them. The caller's force setting is restored
    // afterwards, and filter mode 3 is not re-sent.
    if (s.StageCount != Cache.StageCountUsed) {
        Cache.StageCountUsed = s.StageCount;
        const int force = Cache.Force;
        Cache.Force = 1;
        if (Cache.FilterMode >= 0 && Cache.FilterMode <= 2) Graphics_D3D9_StateCache_SetFilterMode(Cache.FilterMode);
        Graphics_D3D9_StateCache_SetMaxAnisotropy(Cache.AllMaxAnisotropy, -1);
        Cache.Force = force;
    }
    // One extra stage is applied so the disabled terminator reaches the device.
    work.StageCount = s.StageCount + 1 < D3D9TextureStageCount ? s.StageCount + 1 : D3D9TextureStageCount;

    // Shadow maps take stages 8 to 10 with clamped addressing and linear filtering. A null texture
    // is still stored so the stage is unbound. Filter mode 3 keeps the re-send above from
    // overwriting these samplers, and the stage count grows to cover every bound map.
    if (ShadowMapSlots.Count != 0) {
        for (int j = 0; j < 3; ++j) {
            const int stage = 8 + j;
            IDirect3DTexture9* texture = Graphics_D3D9_ShadowMap_TextureOf(ShadowMapSlots.Handles[j]);
            work.Textures[stage] = texture;
            if (texture == nullptr) continue;
            Graphics_D3D9_StateCache_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, stage);
            Graphics_D3D9_StateCache_SetSamplerFilter(stage, 17, D3DTEXF_LINEAR);
            Graphics_D3D9_StateCache_SetSamplerFilter(stage, 16, D3DTEXF_LINEAR);
            Graphics_D3D9_StateCache_SetSamplerFilter(stage, 18, D3DTEXF_LINEAR);
            Cache.FilterMode = 3;
            Cache.StateChanged = 1;
            if (work.StageCount < stage + 1) work.StageCount = stage + 1;
        }
    }
    // An explicit alpha test mode other than -1 overrides every test chosen above.
    if (Normal.AlphaTestMode != -1) {
        s.AlphaTestEnable = 1;
        s.AlphaFunc = Normal.AlphaTestMode;
        s.AlphaRef = Normal.AlphaTestRef;
    }
    // Source alpha factor ZERO and destination ONE leave the target's alpha unchanged.
    if (Normal.BlendSwitch) {
        s.SeparateAlphaEnable = 1;
        s.SrcBlendAlpha = D3DBLEND_ZERO;
        s.DestBlendAlpha = D3DBLEND_ONE;
        s.BlendOpAlpha = D3DBLENDOP_ADD;
    }
}

// One render state of the set-up header against the applied copy; `always` sends it even when equal
// (the forced run's enables).
void HeaderState(int32_t& applied, int32_t value, D3DRENDERSTATETYPE state, bool always = false) {
    // Nothing is sent when the value already matches, unless the run is forced or always is set.
    if (!Cache.Force && !always && applied == value) return;
    D3D9Call_Device_SetRenderState(state, (DWORD)value);
    applied = value;
}

// A blend factor or operation: -1 leaves it; a forced run re-sends the copy's value when it is above 1.
void BlendState(int32_t& applied, int32_t value, D3DRENDERSTATETYPE state) {
    // D3DBLEND_ZERO and D3DBLENDOP_ADD are both 1, so a forced run re-sends only applied values
    // that are neither 0, -1 nor those.
    if (value == -1) {
        if (Cache.Force && applied > 1) D3D9Call_Device_SetRenderState(state, (DWORD)applied);
        return;
    }
    HeaderState(applied, value, state);
}

// -1 is never sent and never recorded.
void StageState(int stage, int16_t& applied, int value, D3DTEXTURESTAGESTATETYPE type) {
    if (value == -1) return;
    if (!Cache.Force && applied == value) return;
    D3D9Call_Device_SetTextureStageState((DWORD)stage, type, (DWORD)value);
    applied = (int16_t)value;
}

// Stages 0 to 3 are also bound to the matching vertex-texture samplers. Only the pixel-stage
// binding is compared.
void StageTexture(int stage, IDirect3DTexture9* texture) {
    D3D9StageEntry& applied = Cache.Applied.Stages[stage];
    if (!Cache.Force && applied.Texture == (uintptr_t)texture) return;
    D3D9Call_Device_SetTexture((DWORD)stage, texture);
    if (stage < 4) D3D9Call_Device_SetTexture(D3DVERTEXTEXTURESAMPLER0 + (DWORD)stage, texture);
    applied.Texture = (uintptr_t)texture;
}

// The stage states of one entry (everything but the texture and the coordinate set).
void StageStates(int stage, const D3D9StageEntry& e) {
    D3D9StageEntry& applied = Cache.Applied.Stages[stage];
    // The result argument is sent only when the device supports a temporary register: 0 selects
    // current and any other value selects temp.
    if (e.ResultArg != -1 && D3D9DeviceState.StageTemporary && (Cache.Force || applied.ResultArg != e.ResultArg)) {
        D3D9Call_Device_SetTextureStageState((DWORD)stage, D3DTSS_RESULTARG, e.ResultArg == 0 ? D3DTA_CURRENT : D3DTA_TEMP);
        applied.ResultArg = e.ResultArg;
    }
    StageState(stage, applied.AlphaOp, e.AlphaOp, D3DTSS_ALPHAOP);
    StageState(stage, applied.AlphaArg1, e.AlphaArg1, D3DTSS_ALPHAARG1);
    StageState(stage, applied.AlphaArg2, e.AlphaArg2, D3DTSS_ALPHAARG2);
    StageState(stage, applied.ColorOp, e.ColorOp, D3DTSS_COLOROP);
    StageState(stage, applied.ColorArg1, e.ColorArg1, D3DTSS_COLORARG1);
    StageState(stage, applied.ColorArg2, e.ColorArg2, D3DTSS_COLORARG2);
}

// Stages the device does not have are skipped, and so is -1.
void CoordinateSet(int stage, int value) {
    D3D9StageEntry& applied = Cache.Applied.Stages[stage];
    if (value == -1 || stage >= D3D9DeviceState.TextureStageCount) return;
    if (!Cache.Force && applied.TexCoordIndex == value) return;
    D3D9Call_Device_SetTextureStageState((DWORD)stage, D3DTSS_TEXCOORDINDEX, (DWORD)value);
    applied.TexCoordIndex = value;
}

// Unbinds any pixel shader so the stage states take effect; without a shader and without force it
// does nothing.
void UseFixedFunction() {
    if (Cache.PixelShader == nullptr && !Cache.Force) return;
    D3D9Call_Device_SetPixelShader(nullptr);
    Cache.PixelShader = nullptr;
    Cache.PixelShaderUser = 0;
    Cache.StateChanged = 1;
}

void Apply(const Work& work, int texturesOnly) {
    const D3D9StageSetup& s = work.Setup;
    D3D9StageSetup& applied = Cache.Applied;
    const bool force = Cache.Force != 0;
    // The header goes first: alpha test state, then the blend enable, which a forced run always
    // sends.
    HeaderState(applied.AlphaFunc, s.AlphaFunc, D3DRS_ALPHAFUNC);
    HeaderState(applied.AlphaRef, s.AlphaRef, D3DRS_ALPHAREF);
    HeaderState(applied.AlphaTestEnable, s.AlphaTestEnable, D3DRS_ALPHATESTENABLE);
    HeaderState(applied.BlendEnable, s.BlendEnable, D3DRS_ALPHABLENDENABLE, force);

    // The render state is sent only in the fixed-function path, but the copy is updated either
    // way.
    if (!work.UseShader && (force || applied.TextureFactor != s.TextureFactor))
        D3D9Call_Device_SetRenderState(D3DRS_TEXTUREFACTOR, s.TextureFactor);
    applied.TextureFactor = s.TextureFactor;
    const uint32_t f = s.TextureFactor;
    // Lowest byte first, top (alpha) byte last. For example, 0x80FFFFFF becomes {1, 1, 1, 0.502}.
    // This float copy goes to a pixel-shader register for the shaders.
    const float factor[4] = {(float)(f & 0xFF) / 255.0f, (float)(f >> 8 & 0xFF) / 255.0f, (float)(f >> 16 & 0xFF) / 255.0f,
                             (float)(f >> 24) / 255.0f};
    if (force || memcmp(factor, Cache.TextureFactor, sizeof(factor)) != 0) {
        memcpy(Cache.TextureFactor, factor, sizeof(factor));
        Graphics_D3D9_ShaderConstant_SetValues(&D3D9ShaderConstants, D3D9CONST_PIXEL_FLOAT, 0, D3D9PixelRegister_TextureFactor,
                                               factor, 1, 1);
    }

    BlendState(applied.SrcBlend, s.SrcBlend, D3DRS_SRCBLEND);
    BlendState(applied.DestBlend, s.DestBlend, D3DRS_DESTBLEND);
    BlendState(applied.BlendOp, s.BlendOp, D3DRS_BLENDOP);
    HeaderState(applied.SeparateAlphaEnable, s.SeparateAlphaEnable, D3DRS_SEPARATEALPHABLENDENABLE, force);
    BlendState(applied.SrcBlendAlpha, s.SrcBlendAlpha, D3DRS_SRCBLENDALPHA);
    BlendState(applied.DestBlendAlpha, s.DestBlendAlpha, D3DRS_DESTBLENDALPHA);
    BlendState(applied.BlendOpAlpha, s.BlendOpAlpha, D3DRS_BLENDOPALPHA);

    // Without shadow maps, a normal run may stop after two stages. A forced run walks every stage.
    const int n = work.StageCount;
    const int limit = ShadowMapSlots.Count != 0 ? n : 2;
    const int deviceStages = D3D9DeviceState.TextureStageCount;
    int end = force ? D3D9TextureStageCount : n;
    // The reset entry disables both operations, sets diffuse arguments and result current, and
    // leaves the coordinate set alone.
    const D3D9StageEntry off = {0, -1, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE};
    for (int i = 0; i < end; ++i) {
        if (i >= n) {
            // The forced run resets every stage past the set-up.
            StageTexture(i, nullptr);
            if (!work.UseShader) CoordinateSet(i, 0);
            if (!texturesOnly) StageStates(i, off);
            continue;
        }
        // A normal run stops at or past the limit once the previous stage's alpha operation is
        // disabled, and always stops there in the shader path. For example, three fixed-function
        // stages with stage 1's alpha disabled stop at stage 2.
        if (!force && i >= limit && !texturesOnly && !(!work.UseShader && s.Stages[i - 1].AlphaOp != D3DTOP_DISABLE)) {
            end = i;
            break;
        }
        const D3D9StageEntry& e = s.Stages[i];
        StageTexture(i, work.Textures[i]);
        if (!work.UseShader) CoordinateSet(i, e.TexCoordIndex);
        if (texturesOnly) continue;
        if (work.UseShader) {
            // The shader is bound once, at stage 0, and only when it differs from the bound one or
            // the run is forced.
            if (i == 0 && (work.Shader != Cache.PixelShader || force)) {
                D3D9Call_Device_SetPixelShader(work.Shader);
                Cache.PixelShader = work.Shader;
                Cache.PixelShaderUser = 1;
            }
        } else {
            // After the first stage, UseFixedFunction returns at once because no shader is bound.
            UseFixedFunction();
            if (i < deviceStages) StageStates(i, e);
        }
        // A stage the device does not have takes no state of the set-up: the forced run resets it as it
        // resets the stages past the set-up.
        if (force && i >= deviceStages) StageStates(i, off);
    }
    // A normal run unbinds textures from the stop point to the last stage. The vertex samplers 0
    // to 3 in that range are cleared on every run, without comparing.
    if (!force) {
        for (int i = end; i < D3D9TextureStageCount; ++i) {
            D3D9StageEntry& applied = Cache.Applied.Stages[i];
            if (applied.Texture != 0) {
                D3D9Call_Device_SetTexture((DWORD)i, nullptr);
                applied.Texture = 0;
            }
            if (i < 4) D3D9Call_Device_SetTexture(D3DVERTEXTEXTURESAMPLER0 + (DWORD)i, nullptr);
        }
    }
}

}  // namespace

// Returns -1 when there is no device or nothing changed, and 0 otherwise. The built-in shaders
// need usable shaders, a non-zero shaderFlag and no blend graph.
int Graphics_D3D9_StateCache_BuildStageSetup(const D3D9StageSetup* record, int texturesOnly, int handleFlag, int shaderFlag) {
    if (!D3D9Call_Device_Exists()) return -1;
    Work work = {};
    work.UseShader = GraphicsSystemState.ShadersUsable == 1 && shaderFlag != 0 && Normal.BlendTexture == nullptr ? 1 : 0;
    // A caller's record is applied as given. Its count is clamped to 0..D3D9TextureStageCount, and
    // its texture fields are resolved as handles or taken as raw texture pointers depending on
    // handleFlag.
    if (record != nullptr) {
        work.Setup = *record;
        const int n = record->StageCount < 0 ? 0 : record->StageCount > D3D9TextureStageCount ? D3D9TextureStageCount : record->StageCount;
        work.Setup.StageCount = n;
        for (int i = 0; i < n; ++i)
            work.Textures[i] = handleFlag ? HandleTexture(record->Stages[i].Texture) : (IDirect3DTexture9*)record->Stages[i].Texture;
        work.StageCount = n;
        // A record states its own stages: the built-in shader stays out unless the record's caller binds one.
        work.Shader = Cache.PixelShader;
        if (work.UseShader) work.UseShader = Cache.PixelShader != nullptr ? 1 : 0;
        Apply(work, texturesOnly);
        return 0;
    }
    // Quick path: when only textures changed, stages 0 to 2 are rebound and no state is derived.
    if (!Cache.Force && !Normal.SetupNeeded) {
        if (!Normal.TextureChanged) return -1;
        IDirect3DTexture9* textures[3] = {};
        BindNormalTextures(textures);
        for (int i = 0; i < 3; ++i) StageTexture(i, textures[i]);
        Normal.TextureChanged = 0;
        Cache.StateChanged = 1;
        return 0;
    }
    Derive(work, shaderFlag);
    Apply(work, texturesOnly);
    return 0;
}

int Graphics_D3D9_StateCache_ApplyStageSetup(const D3D9StageSetup* record, int texturesOnly, int handleFlag, int shaderFlag) {
    // Pending vertices are flushed first so they draw under the old state. The flags set
    // afterwards make the next normal draw derive its whole set-up again, because this one
    // replaced it. The build's result is ignored.
    Graphics_Dispatch_VertexBatch_Flush(0);
    Graphics_D3D9_StateCache_BuildStageSetup(record, texturesOnly, handleFlag, shaderFlag);
    Normal.SetupNeeded = 1;
    Normal.TextureChanged = 1;
    Normal.StateChanged = 1;
    Cache.StateChanged = 1;
    return 0;
}

}  // namespace Vantrel
