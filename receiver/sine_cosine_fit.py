#!/usr/bin/env python3
"""Fits the polynomials of ComputeSineCosine (receiver_scene.cpp).

sine(y) ~ y * P(y*y) with P of degree 5 (odd, degree 11 in y) and
cosine(y) ~ Q(y*y) with Q of degree 5 (even, degree 10 in y), on [-pi/2, pi/2],
by least squares on Chebyshev-spaced points, in 40-digit arithmetic (mpmath,
Debian package python3-mpmath). Prints the coefficients rounded to float32, lowest
power first, and the fit's error before rounding.
"""
import struct

import mpmath as mp

mp.mp.dps = 40
half_pi = mp.pi / 2
points = 400
ys = [half_pi * (1 + mp.cos(mp.pi * (2 * i + 1) / (2 * points))) / 2 for i in range(points)]


def least_squares(rows, values):
    a = mp.matrix(rows)
    b = mp.matrix(values)
    return mp.lu_solve(a.T * a, a.T * b)


sine = least_squares([[y ** (2 * j + 1) for j in range(6)] for y in ys], [mp.sin(y) for y in ys])
cosine = least_squares([[y ** (2 * j) for j in range(6)] for y in ys], [mp.cos(y) for y in ys])
grid = [half_pi * i / 1000 for i in range(1001)]
sine_error = max(abs(mp.sin(y) - sum(sine[j] * y ** (2 * j + 1) for j in range(6))) for y in grid)
cosine_error = max(abs(mp.cos(y) - sum(cosine[j] * y ** (2 * j) for j in range(6))) for y in grid)


def as_float32(value):
    return struct.unpack('f', struct.pack('f', float(value)))[0]


print('sine   ', ', '.join('%.8e' % as_float32(c) for c in sine), ' fit error %.2g' % sine_error)
print('cosine ', ', '.join('%.8e' % as_float32(c) for c in cosine), ' fit error %.2g' % cosine_error)
