// Channel mix of two images by selectors in constants: each output channel takes the input its
// selector names, 0-3 red, green, blue, alpha of the source (sampler 0 at t0), 4-7 those of the
// second image (sampler 1 at t1), 8 and above 0.
//   c1 = (red, green, blue, alpha selectors) + 0.5
// Macros: PMA (colour taken premultiplied and given premultiplied by the new alpha).
ps_2_0
def c20, 0, 1, 2, 3
def c21, 4, 5, 6, 7
def c22, 8, 0, 0, 0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
#if PMA
rcp r2.w, r0.w
mul r2.xyz, r0, r2.w
cmp r0.xyz, -r0.w, r0.w, r2
rcp r2.w, r1.w
mul r2.xyz, r1, r2.w
cmp r1.xyz, -r1.w, r1.w, r2
#endif
// Walked upward, the last input whose number the selector reaches wins.
mov r4, c22.y
add r3, c1, -c20.x
cmp r4, r3, r0.x, r4
add r3, c1, -c20.y
cmp r4, r3, r0.y, r4
add r3, c1, -c20.z
cmp r4, r3, r0.z, r4
add r3, c1, -c20.w
cmp r4, r3, r0.w, r4
add r3, c1, -c21.x
cmp r4, r3, r1.x, r4
add r3, c1, -c21.y
cmp r4, r3, r1.y, r4
add r3, c1, -c21.z
cmp r4, r3, r1.z, r4
add r3, c1, -c21.w
cmp r4, r3, r1.w, r4
add r3, c1, -c22.x
cmp r4, r3, c22.y, r4
#if PMA
mul r4.xyz, r4, r4.w
#endif
mov oC0, r4
