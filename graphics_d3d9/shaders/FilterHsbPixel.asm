// Hue, saturation and brightness in the HSL model, from the source texel (sampler 0 at t0).
// Macros: STAGE (0 colour to hue / saturation / lightness, 1 those back to colour with the hue
// turned, 2 the colour rebuilt at one locked hue), PMA (colour taken and given premultiplied).
//   c0 = (hue in sixths of the circle, saturation gain, brightness -1..1, 0); c1 = 0.5; c2 = 1.0
// Stage 0 writes (hue / 6, saturation, lightness, alpha); stage 1 reads that and adds c0.x to the hue.
// The brightness moves each channel toward white (above 0) or black (below 0) before the model is
// taken; the saturation is scaled by 1 + c0.y and capped at 1; the colour is rebuilt as the pure hue
// pulled to grey by 1 - saturation, then lit to the lightness.
// Colour steps follow the whole-step arithmetic of the software road where the instructions allow: the
// brightened channels and the lightness are cut to whole steps, the pure hue runs in 256 steps a sixth,
// the grey is step 128 and the lighting scales by 2 / 256, and the result is cut down rather than
// rounded (half a step lower before the target rounds it).
ps_2_0
def c31, 1, 0, 0.5, 2
def c30, 3, 2, 4, 6
def c29, 1, -1, -1, 0.16666667
// Steps: 255, the lift that keeps an exact step whole, 1 / 255.
def c27, 255, 0.002, 0.0039215689, 0
// Grey step 128, the lighting's 2 x 255 / 256, the lightness between steps 128 and 129, 256 a sixth.
def c26, 0.50196081, 1.9921875, 0.50392157, 256
// Half a step, and half the sum in steps.
def c25, 0.0019607844, 127.5, 0, 0
// The pure hue's ramps: (511 - h, h, h - 512) and (h - 1024, 1023 - h, 1535 - h).
def c24, -1, 1, 1, 0
def c23, 511, 0, -512, 0
def c22, -1024, 1023, 1535, 0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
#if PMA && STAGE != 1
// Straight colour in whole steps: c x 255 / a cut down to a step and capped at 255 (a colour above its
// alpha is full), 0 where the alpha is 0. The quotient's fraction is a multiple of 1 / a, so the small
// lift keeps an exact step from falling below itself.
rcp r1.w, r0.w
mul r1.xyz, r0, r1.w
mad r1.xyz, r1, c27.x, c27.y
frc r2.xyz, r1
add r1.xyz, r1, -r2
min r1.xyz, r1, c27.x
mul r1.xyz, r1, c27.z
cmp r0.xyz, -r0.w, r0.w, r1
#endif
#if STAGE != 1
add r1.xyz, c2, -r0
mad r1.xyz, r1, c0.z, r0
mad r2.xyz, r0, c0.z, r0
cmp r0.xyz, -c0.z, r2, r1
// The brightened channels in whole steps.
mad r0.xyz, r0, c27.x, c27.y
frc r2.xyz, r0
add r0.xyz, r0, -r2
mul r0.xyz, r0, c27.z
max r1.x, r0.x, r0.y
max r1.x, r1.x, r0.z
min r1.y, r0.x, r0.y
min r1.y, r1.y, r0.z
add r1.z, r1.x, -r1.y
add r1.w, r1.x, r1.y
// The lightness in whole steps: half the sum, cut down.
mad r2.x, r1.w, c25.y, c27.y
frc r2.y, r2.x
add r2.x, r2.x, -r2.y
mul r2.x, r2.x, c27.z
// Saturation = spread / (sum up to lightness step 128, else 2 - sum); 0 without spread.
add r2.z, c31.w, -r1.w
add r2.w, r2.x, -c26.z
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
// The pure hue in whole steps, 256 to a sixth (h of 1536 a turn): red max(511 - h, h - 1024), green
// min(h, 1023 - h), blue min(h - 512, 1535 - h), each within 0..255.
mul r5.w, r3.x, c26.w
frc r6.w, r5.w
add r5.w, r5.w, -r6.w
mad r5.xyz, r5.w, c24, c23
mad r6.xyz, r5.w, -c24, c22
max r7.x, r5.x, r6.x
min r7.yz, r5, r6
max r7.xyz, r7, c31.y
min r7.xyz, r7, c27.x
mul r6.xyz, r7, c27.z
add r7.w, c2.x, c0.y
mul_sat r4.z, r4.z, r7.w
// Pulled to the grey step 128, then lit: up to lightness step 128 darkened by 2 l / 256, above it
// lightened by (l - 128) 2 / 256.
lrp r7.xyz, r4.z, r6, c26.x
mul r8.x, r2.x, c26.y
mul r9.xyz, r7, r8.x
add r8.y, r8.x, -c31.x
add r10.xyz, c31.x, -r7
mad r10.xyz, r10, r8.y, r7
add r8.z, r2.x, -c26.z
cmp_sat r0.xyz, r8.z, r10, r9
#if !PMA
// Cut down: the target rounds to the nearest step.
add r0.xyz, r0, -c25.x
#endif
#if PMA
// Premultiplied in whole steps: the colour cut down to its step, times the alpha's step, over 255, cut down.
mad r1, r0, c27.x, c27.y
frc r2, r1
add r1, r1, -r2
mul r1.xyz, r1, r1.w
mad r1.xyz, r1, c27.z, c27.y
frc r2.xyz, r1
add r1.xyz, r1, -r2
mul r0.xyz, r1, c27.z
#endif
#endif
mov oC0, r0
