// Distance colour: red, green and blue bands 18.85 units deep around the
// eye, each a brightness ramp that never reaches black. Unlit.
//
// c0-c3  columns of view x projection
// c4     (1 / 18.85, 1, 2, 0)
// c5-c8  columns of the view matrix
vs.1.1
dcl_position v0

dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3

// eye-space position
dp4 r0.x, v0, c5
dp4 r0.y, v0, c6
dp4 r0.z, v0, c7

// d = |E| / 18.85, as 1 / rsq so that the eye itself gives 0
dp3 r0.w, r0, r0
rsq r1.x, r0.w
rcp r1.x, r1.x
mul r1.x, r1.x, c4.x

// f = min(fractional part of d + 1 / 18.85, 1)
frc r1.y, r1.x
add r1.y, r1.y, c4.x
min r1.y, r1.y, c4.y

// bands: red d < 1, green 1 <= d < 2, blue d >= 2
slt r2.x, r1.x, c4.y
sge r2.y, r1.x, c4.y
slt r3.y, r1.x, c4.z
mul r2.y, r2.y, r3.y
sge r2.z, r1.x, c4.z

mul oD0.xyz, r2, r1.y
mov oD0.w, c4.y
mul oD1.xyz, r2, r1.y
mov oD1.w, c4.y
