#!/usr/bin/env python3
"""Reads back the files tools/mkmodel writes with Python's struct alone: the headers,
counts and offsets of MD3, MDR (plain and compressed) and IQM, so that a fault shared
by our writer and our loaders cannot pass unseen. Arguments: the mkmodel program and a
scratch folder."""
import os
import struct
import subprocess
import sys


def run(tool, folder, *args):
    subprocess.run([tool, *args[:-1], os.path.join(folder, args[-1])], check=True)
    with open(os.path.join(folder, args[-1]), "rb") as f:
        return f.read()


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode()


def check_md3(data, frames, half):
    ident, version = struct.unpack_from("<4si", data, 0)
    assert ident == b"OSP3" and version == 15, (ident, version)
    nframes, ntags, nsurfaces, _skins, ofs_frames, ofs_tags, ofs_surfaces, end = struct.unpack_from("<8i", data, 76)
    assert (nframes, ntags, nsurfaces) == (frames, 1, 1)
    assert end == len(data) and ofs_frames == 108
    mins = struct.unpack_from("<3f", data, ofs_frames)
    maxs = struct.unpack_from("<3f", data, ofs_frames + 12)
    assert mins == (-half,) * 3 and maxs == (half,) * 3, (mins, maxs)
    last_max = struct.unpack_from("<3f", data, ofs_frames + 56 * (frames - 1) + 12)
    assert last_max == (half + frames - 1,) * 3, last_max
    assert cstr(data[ofs_tags:ofs_tags + 64]) == "tag_top"
    assert struct.unpack_from("<3f", data, ofs_tags + 64) == (0.0, 0.0, half)
    s = ofs_surfaces
    ident, = struct.unpack_from("<4s", data, s)
    name = cstr(data[s + 4:s + 68])
    sframes, nshaders, nverts, ntris, ofs_tris, ofs_shaders, ofs_st, ofs_xyz, s_end = struct.unpack_from("<9i", data, s + 72)
    assert ident == b"OSP3" and name == "box"
    assert (sframes, nshaders, nverts, ntris) == (frames, 1, 24, 12)
    assert cstr(data[s + ofs_shaders:s + ofs_shaders + 64]) == "models/box/skin"
    tris = struct.unpack_from("<36i", data, s + ofs_tris)
    assert all(0 <= i < 24 for i in tris)
    xyz = struct.unpack_from("<%dh" % (4 * 24 * frames), data, s + ofs_xyz)
    assert max(abs(v) for i, v in enumerate(xyz[:96]) if i % 4 != 3) == int(half * 64)
    assert s + s_end == len(data)


def check_mdr(data, compressed):
    ident, version = struct.unpack_from("<4si", data, 0)
    assert ident == b"RDM5" and version == 2
    nframes, nbones, ofs_frames, nlods, ofs_lods, ntags, ofs_tags, end = struct.unpack_from("<8i", data, 72)
    assert (nframes, nbones, nlods, ntags) == (2, 2, 1, 1) and end == len(data)
    assert ofs_frames == (-104 if compressed else 104)
    frame_bytes = 40 + 24 * nbones if compressed else 56 + 48 * nbones
    assert ofs_lods == 104 + 2 * frame_bytes
    second = 104 + frame_bytes
    if compressed:
        # Bone 1 of frame 1: translation (0, 0, 1) x 64 around 32768.
        values = struct.unpack_from("<12H", data, second + 40 + 24)
        assert values[:3] == (32768, 32768, 32768 + 64), values
        assert values[3] == 32768 + 32766
    else:
        bone = struct.unpack_from("<12f", data, second + 56 + 48)
        assert bone == (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1), bone
    nsurfaces, ofs_surfaces, lod_end = struct.unpack_from("<3i", data, ofs_lods)
    assert nsurfaces == 1 and ofs_surfaces == 12 and ofs_lods + lod_end == ofs_tags
    s = ofs_lods + ofs_surfaces
    assert cstr(data[s + 4:s + 68]) == "box" and cstr(data[s + 68:s + 132]) == "models/box/skin"
    _index, ofs_header, nverts, ofs_verts, ntris, ofs_tris, _nrefs, _ofs_refs, s_end = struct.unpack_from("<9i", data, s + 132)
    assert ofs_header == -(s - ofs_lods) and (nverts, ntris) == (24, 12)
    v = s + ofs_verts
    for _ in range(nverts):
        weights, = struct.unpack_from("<i", data, v + 20)
        assert weights == 1
        bone, weight = struct.unpack_from("<if", data, v + 24)
        assert bone in (0, 1) and weight == 1.0
        v += 24 + 20 * weights
    assert v == s + ofs_tris and s + s_end == ofs_tags
    assert all(0 <= i < 24 for i in struct.unpack_from("<36i", data, s + ofs_tris))
    bone, = struct.unpack_from("<i", data, ofs_tags)
    assert bone == 1 and cstr(data[ofs_tags + 4:ofs_tags + 36]) == "tag_top"


def check_iqm(data):
    assert data[:16] == b"INTERQUAKEMODEL\0"
    h = struct.unpack_from("<27I", data, 16)
    version, filesize = h[0], h[1]
    num_text, ofs_text, num_meshes, ofs_meshes, num_va, num_verts, ofs_va, num_tris, ofs_tris = h[3:12]
    num_joints, ofs_joints, num_poses, ofs_poses = h[13:17]
    num_frames, num_channels, ofs_frames, ofs_bounds = h[19:23]
    assert version == 2 and filesize == len(data)
    assert (num_meshes, num_verts, num_tris, num_joints, num_poses, num_frames) == (1, 24, 12, 2, 2, 2)
    text = data[ofs_text:ofs_text + num_text]
    name_at, material_at, first_v, count_v, first_t, count_t = struct.unpack_from("<6I", data, ofs_meshes)
    assert cstr(text[name_at:]) == "Box" and cstr(text[material_at:]) == "models/box/skin"
    assert (first_v, count_v, first_t, count_t) == (0, 24, 0, 12)
    types = []
    for i in range(num_va):
        vtype, _flags, vformat, vsize, offset = struct.unpack_from("<5I", data, ofs_va + 20 * i)
        types.append((vtype, vformat, vsize))
        assert offset + num_verts * vsize * (4 if vformat in (4, 5, 7) else 1) <= len(data)
    assert types == [(0, 7, 3), (1, 7, 2), (2, 7, 3), (4, 1, 4), (5, 7, 4)], types
    assert all(0 <= i < 24 for i in struct.unpack_from("<36I", data, ofs_tris))
    joints = []
    for j in range(num_joints):
        name_at, parent = struct.unpack_from("<Ii", data, ofs_joints + 48 * j)
        joints.append((cstr(text[name_at:]), parent))
    assert joints == [("root", -1), ("top", 0)], joints
    masks = [struct.unpack_from("<iI", data, ofs_poses + 88 * p)[1] for p in range(num_poses)]
    # Only the child's z translation moves between the two frames.
    assert masks == [0, 1 << 2] and num_channels == 1, masks
    assert struct.unpack_from("<2H", data, ofs_frames) == (0, 65535)
    assert ofs_bounds != 0 and ofs_bounds + 32 * num_frames == len(data)


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    check_md3(run(tool, folder, "--frames", "3", "--half", "8", "box", "box.md3"), 3, 8.0)
    check_mdr(run(tool, folder, "box", "box.mdr"), False)
    check_mdr(run(tool, folder, "--compressed", "box", "box_packed.mdr"), True)
    check_iqm(run(tool, folder, "box", "box.iqm"))
    grid = run(tool, folder, "--frames", "1", "grid", "grid.md3")
    assert struct.unpack_from("<2i", grid, 108 + 56 + 80) == (11 * 51, 1000)
    print("mkmodel files read back")


if __name__ == "__main__":
    main()
