// Graph filters of one source texel (sampler 0 at t0) into one colour, the filter's constants from c0
// upward. With PMA the colour is taken premultiplied: divided by its alpha first (0 where alpha is 0)
// and multiplied by the result's alpha at the end.
// Macros: KIND (1 mono, 2 invert, 4 two colours, 5 replacement, 6 premultiply,
// 7 un-premultiply, 8 bright clip, 9 levels, 10 gradient map), PMA, GREATER and FILL (bright clip),
// REVERSE (gradient map).
//   mono:        c0 luminance weights, c1 the colour offsets added to the luminance
//   two colours: c0.xyz luminance weights, c0.w threshold; c1 below it, c2 at or above it
//   replacement: c0 the colour replaced, c1 its replacement
//   bright clip: c0 threshold, c1 luminance weights, c2 fill colour; without FILL the texels that meet
//                the compare are not written
//   levels:      c0 = (lowest input, 1 / input range, lowest output, highest output), sampler 1 at a
//                fixed row the 256 x 1 gamma table
//   gradient:    c0 luminance weights, c1 the gradient's width / 256 and the place of its top row in its
//                texture, sampler 1 the gradient graph (in whole bytes, see below)
ps_2_0
def c30, 0.99609375, 0.001953125, 0.5, 0.002
def c29, 1, 0, 0, 0
def c31, 1, 0, 0.5, 2
#if KIND == 10
def c28, 255, 0.001, 4096, 0.000244140625
def c27, 0.003921568627, 0, 0, 0
#endif
dcl t0.xy
dcl_2d s0
#if KIND == 9 || KIND == 10
dcl_2d s1
#endif
texld r0, t0, s0
#if (PMA || KIND == 7) && KIND != 10
// Straight colour where the alpha is above 0 (at most 1, as the software road limits it), else 0.
rcp r1.w, r0.w
mul_sat r1.xyz, r0, r1.w
cmp r0.xyz, -r0.w, r0.w, r1
#endif
#if KIND == 1
dp3 r1.x, r0, c0
add_sat r0.xyz, r1.x, c1
#elif KIND == 2
add r0.xyz, c31.x, -r0
#elif KIND == 4
dp3 r1.x, r0, c0
add r1.x, r1.x, -c0.w
mov r2, c1
cmp r0, r1.x, c2, r2
#elif KIND == 5
add r1, r0, -c0
abs r1, r1
add r1, r1, -c30.w
max r2.x, r1.x, r1.y
max r2.x, r2.x, r1.z
max r2.x, r2.x, r1.w
#if PMA
// The pixels kept are the texels as read; the replacement is premultiplied by its own alpha.
texld r0, t0, s0
mul r3.xyz, c1, c1.w
mov r3.w, c1.w
cmp r0, r2.x, r0, r3
#else
cmp r0, r2.x, r0, c1
#endif
#elif KIND == 6
mul r0.xyz, r0, r0.w
#elif KIND == 8
dp3 r1.x, r0, c1
#if GREATER
// Met where the luminance is above the threshold: t - y below 0.
mov r2.x, c0.x
add r1, r2.x, -r1.x
#else
add r1, r1.x, -c0.x
#endif
#if PMA
// The pixels kept are the texels as read; the fill colour is premultiplied by its own alpha.
texld r0, t0, s0
#if FILL
mul r2.xyz, c2, c2.w
mov r2.w, c2.w
cmp r0, r1.x, r0, r2
#else
texkill r1
#endif
#else
#if FILL
cmp r0, r1.x, r0, c2
#else
texkill r1
#endif
#endif
#elif KIND == 9
add r1.xyz, r0, -c0.x
mul_sat r1.xyz, r1, c0.y
// Texel centres of the table: v x 255 / 256 + 0.5 / 256.
mad r1.xyz, r1, c30.x, c30.y
mov r2, c30.z
mov r2.x, r1.x
texld r3, r2, s1
mov r2.x, r1.y
texld r4, r2, s1
mov r2.x, r1.z
texld r5, r2, s1
mov r0.x, r3.x
mov r0.y, r4.x
mov r0.z, r5.x
mov r1.x, c0.w
add r1.x, r1.x, -c0.z
mad_sat r0.xyz, r0, r1.x, c0.z
#elif KIND == 10
// In whole bytes, as the software road counts (floor(x) = x - frc(x); every value an integer below
// 2^24, so exact in float): the texel's bytes, straight for PMA (min(255, c x 255 / a), 0 where a is 0);
// the luminance with the weights x 4096 truncated (1224, 2404, 466); its whole steps (>> 12; 255 less
// them reversed) pick column step x width / 256 of the gradient's top row, c1 = (width / 256,
// 1 / texture width, (left + 0.5) / texture width, (top + 0.5) / texture height); the texel as it is,
// for PMA its colour bytes times its alpha / 255, truncated.
mad r1, r0, c28.x, c31.z
frc r2, r1
add r1, r1, -r2
#if PMA
rcp r2.w, r1.w
mul r2.xyz, r1, c28.x
mul r2.xyz, r2, r2.w
add r2.xyz, r2, c28.y
frc r3.xyz, r2
add r2.xyz, r2, -r3
min r2.xyz, r2, c28.x
cmp r1.xyz, -r1.w, c31.y, r2
#endif
mul r2.xyz, c0, c28.z
frc r3.xyz, r2
add r2.xyz, r2, -r3
dp3 r2.x, r1, r2
mul r2.x, r2.x, c28.w
frc r3.x, r2.x
add r2.x, r2.x, -r3.x
#if REVERSE
add r2.x, c28.x, -r2.x
#endif
mul r2.x, r2.x, c1.x
frc r3.x, r2.x
add r2.x, r2.x, -r3.x
mov r3, c31.y
mad r3.x, r2.x, c1.y, c1.z
mov r3.y, c1.w
texld r0, r3, s1
#if PMA
mad r1, r0, c28.x, c31.z
frc r2, r1
add r1, r1, -r2
mul r1.xyz, r1, r1.w
mul r1.xyz, r1, c27.x
add r1.xyz, r1, c28.y
frc r2.xyz, r1
add r1.xyz, r1, -r2
mul r0.xyz, r1, c27.x
#endif
#endif
#if PMA && KIND != 10 && KIND != 8 && KIND != 5
mul r0.xyz, r0, r0.w
#endif
mov oC0, r0
