// YUV to RGB of a luma graph (sampler 0 at t0: Y in its blue channel, and without a chroma graph U in
// its green and V in its red channel) and a chroma graph (sampler 1, read at t0 scaled by c0.xy: U in its
// blue and V in its green channel). The full-range rule of the software filter, its 15-bit factors
// 45940, 11272, 23396 and 58064 over 32768: with u = U - 128 and v = V - 128, red = Y + 1.40198 v,
// green = Y - 0.34399 u - 0.71399 v, blue = Y + 1.77197 u, each clamped to 0..1.
// With RRA the picture's right half holds a second luma picture (c0.z to the right in the luma graph,
// c0.w in the chroma graph) whose converted red is the alpha; without it alpha is 1.
// Macros: UV (a chroma graph), RRA.
ps_2_0
def c20, 1.4019775, -0.3439941, -0.7139893, 1.7719727
def c21, 0.5019608, 1, 0, 0
dcl t0.xy
dcl_2d s0
#if UV
dcl_2d s1
#endif
texld r0, t0, s0
#if UV
mov r2, c21.z
mul r2.xy, t0, c0
texld r1, r2, s1
add r3.x, r1.z, -c21.x
add r3.y, r1.y, -c21.x
#else
add r3.x, r0.y, -c21.x
add r3.y, r0.x, -c21.x
#endif
mad r4.x, r3.y, c20.x, r0.z
mad r4.y, r3.x, c20.y, r0.z
mad r4.y, r3.y, c20.z, r4.y
mad r4.z, r3.x, c20.w, r0.z
#if RRA
mov r5, c21.z
add r5.x, t0.x, c0.z
mov r5.y, t0.y
texld r7, r5, s0
#if UV
mov r6, c21.z
add r6.x, r2.x, c0.w
mov r6.y, r2.y
texld r8, r6, s1
add r9.x, r8.y, -c21.x
#else
add r9.x, r7.x, -c21.x
#endif
mad r4.w, r9.x, c20.x, r7.z
#else
mov r4.w, c21.y
#endif
mov_sat r4, r4
mov oC0, r4
