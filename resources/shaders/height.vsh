// Height colour: grey above 1.2, brown from 0 to 1.2, green from -1.2 to 0,
// blue below -1.2, shaded by a ramp within each band and lit by one
// directional light plus ambient.
//
// c0-c3  columns of view x projection
// c9     (1, 0, -1, 1 / 1.2)
// c10    (0.1171875, 0.5, 0.20859375, 0.0515625)
// c11    (light direction, ambient 0.33203125)
vs.1.1
dcl_position v0
dcl_normal v1

dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3

// a = height in units of 1.2
mul r0.x, v0.y, c9.w

// area flags: r1 = (top, land, lowland, deep)
sge r1.x, r0.x, c9.x            // top: a >= 1
slt r2.x, r0.x, c9.x            // a < 1
sge r2.y, r0.x, c9.y            // a >= 0
mul r1.y, r2.x, r2.y            // land: 0 <= a < 1
sge r2.z, r0.x, c9.z            // a >= -1
slt r2.w, r0.x, c9.y            // a < 0
mul r1.z, r2.z, r2.w            // lowland: -1 <= a < 0
slt r1.w, r0.x, c9.z            // deep: a < -1

// f = fractional part of |a|
max r0.y, r0.x, -r0.x
frc r0.y, r0.y

// ramp slope g: 0.20859375 + 0.0515625 in the top and deep bands
add r2.x, r1.x, r1.w
mad r2.x, r2.x, c10.w, c10.z

// shade c = min(f * g + 0.5, 1), less 0.20859375 on land
mad r0.z, r0.y, r2.x, c10.y
min r0.z, r0.z, c9.x
mad r0.z, -r1.y, c10.z, r0.z

// top (c, c, c), land (c, c - 0.1171875, 0), lowland (0, c, 0), deep (0, 0, c)
add r3.x, r1.x, r1.y            // red in top and land
add r3.y, r3.x, r1.z            // green in top, land and lowland
add r3.z, r1.x, r1.w            // blue in top and deep
mul r4.xyz, r0.z, r3
mad r4.y, -r1.y, c10.x, r4.y

// lighting k = min(max(N . -L, 0) + ambient, 1)
dp3 r5.x, v1, -c11
max r5.x, r5.x, c9.y
add r5.x, r5.x, c11.w
min r5.x, r5.x, c9.x

mul oD0.xyz, r4, r5.x
mov oD0.w, c9.x
mul oD1.xyz, r4, r5.x
mov oD1.w, c9.x
