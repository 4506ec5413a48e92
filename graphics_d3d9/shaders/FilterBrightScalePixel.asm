// Lightness stretch in whole bytes, as the software road counts (floor(x) = x - frc(x); every product an
// integer, or a multiple of 1/4096 below 2^12, so exact in float; a quotient is floored after 0.001 is
// added, which no true quotient of these bytes lies that close below a whole number).
// c1 = (the lowest input lightness, (255 x 4096 / input range, integer division) / 4096).
// The pixel's bytes (straight for PMA: min(255, c x 255 / a), 0 where a is 0) give max, min, delta,
// sum, the lightness L = sum >> 1 and the saturation S = (delta << 8) / (sum where L <= 128, else
// 512 - sum), 0 without delta. The pure colour of the pixel's hue (255 in the largest channel, the
// difference of the other two's (max - c) x 256 / delta in the one they put first) is pulled to grey by
// 256 - S, then lit to the new lightness ((L - low) x scale) >> 12, clamped to 0-255. Alpha as it is.
// Macro: PMA.
ps_3_0
def c20, 255, 0.5, 0.001, 256
def c21, 0.00390625, 128, 512, 0
def c22, 0.003921568627, 0, 1, 2
dcl_texcoord0 v0.xy
dcl_2d s0
texld r0, v0, s0
mad r1, r0, c20.x, c20.y
frc r2, r1
add r1, r1, -r2
#if PMA
max r2.w, r1.w, c22.z
rcp r2.w, r2.w
mul r2.xyz, r1, c20.x
mul r2.xyz, r2, r2.w
add r2.xyz, r2, c20.z
frc r3.xyz, r2
add r2.xyz, r2, -r3
min r2.xyz, r2, c20.x
cmp r1.xyz, -r1.w, c22.y, r2
#endif
// r3: max, min, delta, sum; r4.x L, r4.y S.
max r3.x, r1.x, r1.y
max r3.x, r3.x, r1.z
min r3.y, r1.x, r1.y
min r3.y, r3.y, r1.z
add r3.z, r3.x, -r3.y
add r3.w, r3.x, r3.y
mul r4.x, r3.w, c20.y
frc r2.x, r4.x
add r4.x, r4.x, -r2.x
add r2.y, c21.z, -r3.w
add r2.z, c21.y, -r4.x
cmp r2.x, r2.z, r3.w, r2.y
max r2.x, r2.x, c22.z
rcp r2.x, r2.x
mul r2.w, r3.z, c20.w
mul r2.w, r2.w, r2.x
add r2.w, r2.w, c20.z
frc r2.x, r2.w
add r2.w, r2.w, -r2.x
cmp r4.y, -r3.z, c22.y, r2.w
// r5: (max - c) x 256 / delta of red, green, blue; r7 their differences (dB - dG, dR - dB, dG - dR),
// r11 and r12 the positive and the negative parts.
max r2.x, r3.z, c22.z
rcp r2.x, r2.x
add r5.xyz, -r1, r3.x
mul r5.xyz, r5, c20.w
mul r5.xyz, r5, r2.x
add r5.xyz, r5, c20.z
frc r6.xyz, r5
add r5.xyz, r5, -r6
add r7.xyz, r5.zxyw, -r5.yzxw
max r11.xyz, r7, c22.y
max r12.xyz, -r7, c22.y
// The pure colour where red, else green, else blue is the largest.
mov r8.x, c20.x
mov r8.y, r11.x
mov r8.z, r12.x
mov r9.x, r12.y
mov r9.y, c20.x
mov r9.z, r11.y
mov r10.x, r11.z
mov r10.y, r12.z
mov r10.z, c20.x
add r2.y, r1.y, -r3.x
cmp r9.xyz, r2.y, r9, r10
add r2.x, r1.x, -r3.x
cmp r6.xyz, r2.x, r8, r9
// r2.x the new lightness.
add r2.x, r4.x, -c1.x
mul r2.x, r2.x, c1.y
frc r2.y, r2.x
add r2.x, r2.x, -r2.y
max r2.x, r2.x, c22.y
min r2.x, r2.x, c20.x
// Pulled to grey: c + (((128 - c) x (256 - S)) >> 8).
add r2.z, c20.w, -r4.y
add r7.xyz, -r6, c21.y
mul r7.xyz, r7, r2.z
mul r7.xyz, r7, c21.x
frc r9.xyz, r7
add r7.xyz, r7, -r9
add r6.xyz, r6, r7
// Lit: (2 L c) >> 8 up to 128, else c + (((255 - c) (L - 128) 2) >> 8); at most 255.
mul r7.xyz, r6, r2.x
mul r7.xyz, r7, c22.w
mul r7.xyz, r7, c21.x
frc r9.xyz, r7
add r7.xyz, r7, -r9
add r9.xyz, -r6, c20.x
add r2.w, r2.x, -c21.y
mul r9.xyz, r9, r2.w
mul r9.xyz, r9, c22.w
mul r9.xyz, r9, c21.x
frc r10.xyz, r9
add r9.xyz, r9, -r10
add r9.xyz, r9, r6
add r2.w, -r2.x, c21.y
cmp r7.xyz, r2.w, r7, r9
min r7.xyz, r7, c20.x
#if PMA
mul r7.xyz, r7, r1.w
mul r7.xyz, r7, c22.x
add r7.xyz, r7, c20.z
frc r9.xyz, r7
add r7.xyz, r7, -r9
#endif
mul r0.xyz, r7, c22.x
mov oC0, r0
