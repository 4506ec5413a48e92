// Resampling of the whole pass source (sampler 0, read at texel centres only) onto the quad drawn.
// c0 = (source texture width, height, 0, 0); c1.x = one step between the columns the texture
// coordinates do not carry.
// Macro: LANCZOS (0 bicubic, 1 Lanczos-3).
//   bicubic:   Catmull-Rom (a = -0.5) over 4 x 4 texels. t0 to t3 lie 1.5 texels left of the sample
//              point and 1.5, 0.5 up and 0.5, 1.5 down; t4 to t7 the same rows 0.5 texel left; c1.x is
//              two texels across, for the two columns right of the point.
//   Lanczos-3: sinc(d) sinc(d / 3) over 6 x 6 texels, normalised by the sum of the weights. v0 to v5
//              lie 0.5 texel left of the sample point and 2.5, 1.5, 0.5 up and 0.5, 1.5, 2.5 down; c1.x
//              is one texel across.
// Each coordinate is moved onto the centre of its texel by (0.5 - fraction of the point) texels, so the
// texel read is the one the weight is for, whatever the rounding of the sampler.
#if LANCZOS
ps_3_0
def c20, 1.0471976, 0.0001, 0.5, 0
def c21, 2, 1, 0, -1
def c22, -2, -3, 0, 0
def c23, -0.5, -0.5, 1, -0.5
def c24, -0.5, 1, 0, 0
def c25, 0.8660254, -0.8660254, 0, 0.8660254
def c26, -0.8660254, 0, 0, 0
def c27, 0, 2, 0, 0
def c28, -2, -1, 1, 2
def c29, 1, 1, 1, 1
def c30, 3, 0, 0, 0
dcl_texcoord0 v0.xy
dcl_texcoord1 v1.xy
dcl_texcoord2 v2.xy
dcl_texcoord3 v3.xy
dcl_texcoord4 v4.xy
dcl_texcoord5 v5.xy
dcl_2d s0
// The sample point p in texels and its fraction f (kept off 0, where the weight's formula divides 0 by 0).
mad r0.xy, v0, c0, c27
frc r1.xy, r0
max r2.xy, r1, c20.y
// (0.5 - f) / size: from the texel under a coordinate to its centre.
add r3.xy, c20.z, -r1
rcp r4.x, c0.x
rcp r4.y, c0.y
mul r3.xy, r3, r4
mov r3.zw, c20.w
// Weights of the distances d = f + 2 - i: sin(pi d) sin(pi d / 3) / d^2 with the factors common to all
// six left out; sin(pi d) = (-1)^i sin(pi f) and sin(pi d / 3) from sin and cos of pi f / 3.
// Across: r5 (i 0-3) and r6.xy (i 4, 5); down: r7 and r8.xy.
mul r9.x, r2.x, c20.x
sincos r10.xy, r9.x
add r11, r2.x, c21
add r12.xy, r2.x, c22
mul r11, r11, r11
mul r12.xy, r12, r12
mul r5, r10.y, c23
mad r5, r10.x, c25, r5
mul r6.xy, r10.y, c24
mad r6.xy, r10.x, c26, r6
rcp r13.x, r11.x
rcp r13.y, r11.y
rcp r13.z, r11.z
rcp r13.w, r11.w
mul r5, r5, r13
rcp r13.x, r12.x
rcp r13.y, r12.y
mul r6.xy, r6, r13
dp4 r13.x, r5, c29
add r13.x, r13.x, r6.x
add r13.x, r13.x, r6.y
rcp r13.x, r13.x
mul r5, r5, r13.x
mul r6.xy, r6, r13.x
mul r9.x, r2.y, c20.x
sincos r10.xy, r9.x
add r11, r2.y, c21
add r12.xy, r2.y, c22
mul r11, r11, r11
mul r12.xy, r12, r12
mul r7, r10.y, c23
mad r7, r10.x, c25, r7
mul r8.xy, r10.y, c24
mad r8.xy, r10.x, c26, r8
rcp r13.x, r11.x
rcp r13.y, r11.y
rcp r13.z, r11.z
rcp r13.w, r11.w
mul r7, r7, r13
rcp r13.x, r12.x
rcp r13.y, r12.y
mul r8.xy, r8, r13
dp4 r13.x, r7, c29
add r13.x, r13.x, r8.x
add r13.x, r13.x, r8.y
rcp r13.x, r13.x
mul r7, r7, r13.x
mul r8.xy, r8, r13.x
// Column steps -2, -1, 1, 2 and 3 texels.
mul r14, c1.x, c28
mul r15.x, c1.x, c30.x
mov r0, c20.w
mov r16, r3
add r16.xy, r16, v0
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r7.x, r0
mov r16, r3
add r16.xy, r16, v1
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r7.y, r0
mov r16, r3
add r16.xy, r16, v2
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r7.z, r0
mov r16, r3
add r16.xy, r16, v3
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r7.w, r0
mov r16, r3
add r16.xy, r16, v4
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r8.x, r0
mov r16, r3
add r16.xy, r16, v5
mov r17, r16
add r17.x, r16.x, r14.x
texld r18, r17, s0
mul r19, r18, r5.x
add r17.x, r16.x, r14.y
texld r18, r17, s0
mad r19, r18, r5.y, r19
texld r18, r16, s0
mad r19, r18, r5.z, r19
add r17.x, r16.x, r14.z
texld r18, r17, s0
mad r19, r18, r5.w, r19
add r17.x, r16.x, r14.w
texld r18, r17, s0
mad r19, r18, r6.x, r19
add r17.x, r16.x, r15.x
texld r18, r17, s0
mad r19, r18, r6.y, r19
mad r0, r19, r8.y, r0
mov_sat oC0, r0
#else
ps_2_0
def c20, 1, 0, 0.5, 0
def c21, -0.5, 1.5, -1.5, 0.5
def c22, 1, -2.5, 2, -0.5
def c23, -0.5, 0, 0.5, 0
def c24, 0, 1, 0, 0
dcl t0
dcl t1
dcl t2
dcl t3
dcl t4
dcl t5
dcl t6
dcl t7
dcl_2d s0
// The sample point p in texels (t0 lies 1.5 texels before it) and its fraction f.
mad r0, t0, c0, c20.x
frc r1, r0
mul r2, r1, r1
mul r3, r2, r1
// Weights of the four columns (r4) and rows (r5): w = A f^3 + B f^2 + C f + D.
mad r4, r1.x, c23, c24
mad r4, r2.x, c22, r4
mad r4, r3.x, c21, r4
mad r5, r1.y, c23, c24
mad r5, r2.y, c22, r5
mad r5, r3.y, c21, r5
// (0.5 - f) / size: from the texel under a coordinate to its centre.
rcp r6.x, c0.x
rcp r6.y, c0.y
mov r6.zw, c20.y
add r7, c20.z, -r1
mul r7, r7, r6
add r9, t0, r7
add r10, r9, c1
texld r9, r9, s0
texld r10, r10, s0
add r11, t4, r7
mul r9, r9, r4.x
mad r9, r10, r4.z, r9
add r10, r11, c1
texld r11, r11, s0
texld r10, r10, s0
mad r9, r11, r4.y, r9
mad r9, r10, r4.w, r9
mul r0, r9, r5.x
add r9, t1, r7
add r10, r9, c1
texld r9, r9, s0
texld r10, r10, s0
add r11, t5, r7
mul r9, r9, r4.x
mad r9, r10, r4.z, r9
add r10, r11, c1
texld r11, r11, s0
texld r10, r10, s0
mad r9, r11, r4.y, r9
mad r9, r10, r4.w, r9
mad r0, r9, r5.y, r0
add r9, t2, r7
add r10, r9, c1
texld r9, r9, s0
texld r10, r10, s0
add r11, t6, r7
mul r9, r9, r4.x
mad r9, r10, r4.z, r9
add r10, r11, c1
texld r11, r11, s0
texld r10, r10, s0
mad r9, r11, r4.y, r9
mad r9, r10, r4.w, r9
mad r0, r9, r5.z, r0
add r9, t3, r7
add r10, r9, c1
texld r9, r9, s0
texld r10, r10, s0
add r11, t7, r7
mul r9, r9, r4.x
mad r9, r10, r4.z, r9
add r10, r11, c1
texld r11, r11, s0
texld r10, r10, s0
mad r9, r11, r4.y, r9
mad r9, r10, r4.w, r9
mad r0, r9, r5.w, r0
mov_sat oC0, r0
#endif
