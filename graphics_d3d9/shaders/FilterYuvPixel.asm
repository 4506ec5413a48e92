// YUV to RGB: Y in the source's blue byte (sampler 0 at t0); U and V in the UV graph's blue and green
// bytes (sampler 1 at t0 scaled by c0.xy), or without a UV graph in the source's own green and red.
// The sums of the 15-bit fixed-point conversion are formed exactly in float (every factor is a
// multiple of 1 / 8192) from whole bytes and cut to whole bytes downward, as the software road does:
//   red   = Y + 1.4019775390625 (V - 128)
//   green = Y - 0.343994140625 (U - 128) - 0.7139892578125 (V - 128)
//   blue  = Y + 1.77197265625 (U - 128)
// Alpha is 1, or with the alpha picture (the right half of the source and of the UV graph) the red
// sum of the Y and V found there: source at t0 + (c0.z, 0), UV graph at the UV place + (c0.w, 0).
//   c0 = (UV graph width scale, height scale, source offset to the right half, UV offset to its right half)
// Macros: UV (a UV graph), RRA (the alpha picture).
ps_2_0
def c20, 255, 0.5, -128, 0.003921568859
def c21, 1.77197265625, -0.343994140625, -0.7139892578125, 1.4019775390625
dcl t0
dcl_2d s0
#if UV
dcl_2d s1
#endif
texld r0, t0, s0
// Whole bytes: x 255, rounded.
mad r0, r0, c20.x, c20.y
frc r1, r0
add r0, r0, -r1
#if UV
mul r2, t0, c0
texld r3, r2, s1
mad r3, r3, c20.x, c20.y
frc r4, r3
add r3, r3, -r4
add r5.x, r3.z, c20.z
add r5.y, r3.y, c20.z
#else
add r5.x, r0.y, c20.z
add r5.y, r0.x, c20.z
#endif
mad r6.x, r5.y, c21.w, r0.z
mul r6.y, r5.x, c21.y
mad r6.y, r5.y, c21.z, r6.y
add r6.y, r6.y, r0.z
mad r6.z, r5.x, c21.x, r0.z
#if RRA
mov r7, t0
add r7.x, t0.x, c0.z
texld r7, r7, s0
mad r7, r7, c20.x, c20.y
frc r1, r7
add r7, r7, -r1
#if UV
mov r8, r2
add r8.x, r2.x, c0.w
texld r8, r8, s1
mad r8, r8, c20.x, c20.y
frc r1, r8
add r8, r8, -r1
add r5.w, r8.y, c20.z
#else
add r5.w, r7.x, c20.z
#endif
mad r6.w, r5.w, c21.w, r7.z
#else
mov r6.w, c20.x
#endif
// Cut downward to whole bytes; below 0 gives 0, above 255 gives 255.
frc r1, r6
add r6, r6, -r1
mul_sat r6, r6, c20.w
mov oC0, r6
