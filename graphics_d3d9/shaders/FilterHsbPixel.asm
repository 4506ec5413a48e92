// Hue, saturation and brightness in the HSL model, from the source texel (sampler 0 at t0).
// Macros: STAGE (0 colour to hue / saturation / lightness, 1 those back to colour with the hue
// turned, 2 the colour rebuilt at one locked hue), PMA (colour taken and given premultiplied).
//   c0 = (hue in sixths of the circle, saturation gain, brightness -1..1, 0); c1 = 0.5; c2 = 1.0
// Stage 0 writes (hue / 6, saturation, lightness, alpha); stage 1 reads that and adds c0.x to the hue.
// The brightness moves each channel toward white (above 0) or black (below 0) before the model is
// taken; the saturation is scaled by 1 + c0.y and capped at 1; the colour is rebuilt as the pure hue
// pulled to grey by 1 - saturation, then lit to the lightness.
ps_2_0
def c31, 1, 0, 0.5, 2
def c30, 3, 2, 4, 6
def c29, 1, -1, -1, 0.16666667
def c28, -1, 2, 2, 0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
#if PMA && STAGE != 1
rcp r1.w, r0.w
mul r1.xyz, r0, r1.w
cmp r0.xyz, -r0.w, r0.w, r1
#endif
#if STAGE != 1
add r1.xyz, c2, -r0
mad r1.xyz, r1, c0.z, r0
mad r2.xyz, r0, c0.z, r0
cmp r0.xyz, -c0.z, r2, r1
max r1.x, r0.x, r0.y
max r1.x, r1.x, r0.z
min r1.y, r0.x, r0.y
min r1.y, r1.y, r0.z
add r1.z, r1.x, -r1.y
add r1.w, r1.x, r1.y
mul r2.x, r1.w, c1.x
// Saturation = spread / (sum while the lightness is below one half, else 2 - sum); 0 without spread.
add r2.z, c31.w, -r1.w
add r2.w, r2.x, -c31.z
cmp r4.x, r2.w, r2.z, r1.w
rcp r4.y, r4.x
mul_sat r4.z, r1.z, r4.y
cmp r4.z, -r1.z, c31.y, r4.z
#endif
#if STAGE == 0
// Hue in sixths from the channel that is largest: red (b - g), green (r - b + 2), else (g - r + 4),
// each difference taken over the spread.
rcp r5.w, r1.z
add r5.xyz, r1.x, -r0
mul r5.xyz, r5, r5.w
add r6.x, r5.z, -r5.y
add r6.y, r5.x, -r5.z
add r6.y, r6.y, c31.w
add r6.z, r5.y, -r5.x
add r6.z, r6.z, c30.z
add r7.xy, r0, -r1.x
cmp r6.w, r7.y, r6.y, r6.z
cmp r6.w, r7.x, r6.x, r6.w
add r7.z, r6.w, c30.w
cmp r6.w, r6.w, r6.w, r7.z
cmp r6.w, -r1.z, c31.y, r6.w
mul r0.x, r6.w, c29.w
mov r0.y, r4.z
mov r0.z, r2.x
#else
#if STAGE == 1
mov r4.z, r0.y
mov r2.x, r0.z
mul r3.x, c0.x, c29.w
add r3.x, r3.x, r0.x
frc r3.x, r3.x
mul r3.x, r3.x, c30.w
#else
mov r3.x, c0.x
#endif
// The pure hue: red |h - 3| - 1, green 2 - |h - 2|, blue 2 - |h - 4|, each within 0..1.
add r5.xyz, r3.x, -c30
abs r5.xyz, r5
mad_sat r6.xyz, r5, c29, c28
add r7.w, c2.x, c0.y
mul_sat r4.z, r4.z, r7.w
lrp r7.xyz, r4.z, r6, c1.x
add r8.x, r2.x, r2.x
mul r9.xyz, r7, r8.x
add r8.y, r8.x, -c31.x
add r10.xyz, c31.x, -r7
mad r10.xyz, r10, r8.y, r7
add r8.z, r2.x, -c31.z
cmp_sat r0.xyz, r8.z, r10, r9
#if PMA
mul r0.xyz, r0, r0.w
#endif
#endif
mov oC0, r0
