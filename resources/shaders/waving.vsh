// Waving: the vertex colour, lit, on terrain whose heights move with two
// sine waves along x and z that drift with time.
//
// c0-c3  columns of view x projection
// c11    (light direction, ambient 0.33203125)
// c12    (pi, 0, 1, 0)
// c13    (sin(t1) - 0.5, sin(2 t2) - 0.5, wave size, 0)
// c14    (1, -1/6, 1/120, -1/5040): Taylor coefficients of sine
vs.1.1
dcl_position v0
dcl_normal v1
dcl_color v2

// lighting k = min(max(N . -L, 0) + ambient, 1)
dp3 r0.x, v1, -c11
max r0.x, r0.x, c12.y
add r0.x, r0.x, c11.w
min r0.x, r0.x, c12.z
mul r1.xyz, v2, r0.x
mov r1.w, c12.z
mov oD0, r1
mov oD1, r1

// angles: (fractional part of x + c13.x) pi, (fractional part of z + c13.y) pi
frc r2.xy, v0.xz
add r2.xy, r2, c13
mul r2.xy, r2, c12.x

// sin t ~ t - t^3 / 6 + t^5 / 120 - t^7 / 5040, for both angles at once
mul r3.xy, r2, r2
mul r4.xy, r2, r3
mul r5.xy, r4, r3
mul r6.xy, r5, r3
mul r7.xy, r2, c14.x
mad r7.xy, r4, c14.y, r7
mad r7.xy, r5, c14.z, r7
mad r7.xy, r6, c14.w, r7

// y' = y + sin(t1) sin(t2) wave size
mul r8.x, r7.x, r7.y
mov r9, v0
mad r9.y, r8.x, c13.z, v0.y

dp4 oPos.x, r9, c0
dp4 oPos.y, r9, c1
dp4 oPos.z, r9, c2
dp4 oPos.w, r9, c3
