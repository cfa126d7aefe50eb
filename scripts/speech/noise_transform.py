#!/usr/bin/env python3
"""Helpers of make-noise-transform, on the acoustic model's and the trainer's file formats.

  mixture-weights <sendump> <out>   the model's quantised mixture weights as the trainer's
                                    mixture_weights file (the installed model has only those)
  relative <noisy> <clean> <out>    the mean transform that takes clean-adapted means to
                                    noisy-adapted ones: noisy after the inverse of clean
  compose <first> <second> <out>    `second` applied after `first`
  partway <transform> <fraction> <out>
                                    the transform taken `fraction` of the way from the plain
                                    model (identity, no shift, unscaled variances)
"""

import math
import struct
import sys
from array import array


def read_sendump(path):
    data = open(path, "rb").read()
    at = 0
    # Header strings, each with its length, up to one of length 0.
    while True:
        (length,) = struct.unpack_from("<i", data, at)
        at += 4
        if length == 0:
            break
        at += length
    rows, columns = struct.unpack_from("<ii", data, at)
    at += 8
    values = data[at:]
    streams = len(values) // (rows * columns)
    if streams * rows * columns != len(values):
        raise SystemExit(f"{path}: not an unclustered 8-bit sendump")
    return streams, rows, columns, values


def mixture_weights(sendump, out):
    streams, densities, senones, values = read_sendump(sendump)
    # Each byte is -log(w) in the engine's 8-bit scores: log base 1.0001, shifted by 10 bits.
    scale = 1024 * math.log(1.0001)
    weight_of = [math.exp(-v * scale) for v in range(256)]
    weights = array("f", bytes(4 * senones * streams * densities))
    for stream in range(streams):
        for density in range(densities):
            start = (stream * densities + density) * senones
            row = values[start:start + senones]
            for senone in range(senones):
                weights[(senone * streams + stream) * densities + density] = weight_of[row[senone]]
    for senone in range(senones):
        for stream in range(streams):
            start = (senone * streams + stream) * densities
            total = sum(weights[start:start + densities])
            for density in range(densities):
                weights[start + density] /= total
    with open(out, "wb") as file:
        file.write(b"s3\nversion 1.0\nendhdr\n")
        file.write(struct.pack("<I", 0x11223344))
        file.write(struct.pack("<iii", senones, streams, densities))
        file.write(struct.pack("<i", len(weights)))
        file.write(weights.tobytes())


def read_transform(path):
    words = iter(open(path).read().split())
    classes, streams = int(next(words)), int(next(words))
    if classes != 1:
        raise SystemExit(f"{path}: {classes} classes; the engine uses one")
    transform = []
    for _ in range(streams):
        n = int(next(words))
        matrix = [[float(next(words)) for _ in range(n)] for _ in range(n)]
        shift = [float(next(words)) for _ in range(n)]
        scales = [float(next(words)) for _ in range(n)]
        transform.append((matrix, shift, scales))
    return transform


def write_transform(transform, path):
    lines = ["1", str(len(transform))]
    for matrix, shift, scales in transform:
        lines.append(str(len(matrix)))
        lines += [" ".join(f"{x:.6f}" for x in row) for row in matrix]
        lines.append(" ".join(f"{x:.6f}" for x in shift))
        lines.append(" ".join(f"{x:.6f}" for x in scales))
    open(path, "w").write("\n".join(lines) + "\n")


def multiply(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def apply(matrix, vector):
    return [sum(row[k] * vector[k] for k in range(len(vector))) for row in matrix]


def inverse(matrix):
    n = len(matrix)
    rows = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(matrix)]
    for column in range(n):
        pivot = max(range(column, n), key=lambda r: abs(rows[r][column]))
        if abs(rows[pivot][column]) < 1e-12:
            raise SystemExit("the clean transform cannot be inverted")
        rows[column], rows[pivot] = rows[pivot], rows[column]
        divisor = rows[column][column]
        rows[column] = [x / divisor for x in rows[column]]
        for r in range(n):
            if r != column:
                factor = rows[r][column]
                rows[r] = [x - factor * y for x, y in zip(rows[r], rows[column])]
    return [row[n:] for row in rows]


def relative(noisy_path, clean_path, out):
    result = []
    for (a_noisy, b_noisy, h_noisy), (a_clean, b_clean, h_clean) in zip(read_transform(noisy_path),
                                                                       read_transform(clean_path)):
        # clean: m' = Ac m + bc; noisy: m'' = An m + bn; so m'' = An Ac^-1 (m' - bc) + bn.
        matrix = multiply(a_noisy, inverse(a_clean))
        shift = [n - c for n, c in zip(b_noisy, apply(matrix, b_clean))]
        scales = [n / c for n, c in zip(h_noisy, h_clean)]
        result.append((matrix, shift, scales))
    write_transform(result, out)


def compose(first_path, second_path, out):
    result = []
    for (a1, b1, h1), (a2, b2, h2) in zip(read_transform(first_path), read_transform(second_path)):
        shift = [x + y for x, y in zip(apply(a2, b1), b2)]
        result.append((multiply(a2, a1), shift, [x * y for x, y in zip(h1, h2)]))
    write_transform(result, out)


def partway(path, fraction, out):
    fraction = float(fraction)
    result = []
    for matrix, shift, scales in read_transform(path):
        n = len(matrix)
        result.append(([[(1 - fraction) * (i == j) + fraction * matrix[i][j] for j in range(n)] for i in range(n)],
                       [fraction * x for x in shift], [1 - fraction + fraction * x for x in scales]))
    write_transform(result, out)


def main(args):
    commands = {"mixture-weights": (mixture_weights, 2), "relative": (relative, 3), "compose": (compose, 3),
                "partway": (partway, 3)}
    if not args or args[0] not in commands or len(args) - 1 != commands[args[0]][1]:
        raise SystemExit(__doc__)
    function, _ = commands[args[0]]
    function(*args[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
