#!/usr/bin/env python3
"""facedet_yolo.trx of the real pack on known inputs, in OpenCV's DNN module
(the importer under libVYNTRX):
  - input and output as the detection stage reads them;
  - on every input, its rows equal a plain numpy decode of the original
    BlazeFace outputs (anchors, k, calibration): exactly when the original
    runs on the graph's own network input, to the last bits of the pooling
    when it runs on numpy's;
  - the objectness is the mean of the frame's and its mirror image's
    logits: the mirrored frame gives each anchor the objectness its
    mirrored anchor had;
  - the rows after the frame's own (the middle window at twice the scale,
    wrap_facedet.ZOOM) equal a numpy decode of the original network on
    that window of the input and on its mirror image;
  - astronaut through the engine's letterbox: one face at >= 0.65 on her
    face, with a face-sized box; the same photo placed off the top-left
    corner moves the box with it;
  - a black and a mid-grey frame: no row above the keep threshold;
  - the drawing cue (models/drawn_cue.py) is in the file, and the numpy
    decodes above take its penalty from the original network's features
    on both views; it lowers no row of the astronaut's face and refuses a
    pencil sketch that the rows without it keep.
"""
import json
import os
import sys

import numpy as np

import drawn_cue
import fetch
import realimages
import wrap_facedet as wf

PACK = os.environ.get("VYN_REAL_MODELS", "")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def iou(a, b):
    iw = max(min(a[2], b[2]) - max(a[0], b[0]), 0)
    ih = max(min(a[3], b[3]) - max(a[1], b[1]), 0)
    inter = iw * ih
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def main():
    path = os.path.join(PACK, "facedet_yolo.trx")
    if not os.path.exists(path):
        print(f"{path} is missing: run ./run models", file=sys.stderr)
        return 1
    import onnx
    model = onnx.load(path)
    props = {p.key: p.value for p in model.metadata_props}
    cal = json.loads(props["calibration"])
    variant = "front" if "front" in props["network"] else "back"
    print(f"network: {props['network']}; calibration a={cal['a']:.4f} b={cal['b']:+.4f}")
    check([i.name for i in model.graph.input] == ["input"], "one input named input")
    dims = [d.dim_value for d in model.graph.input[0].type.tensor_type.shape.dim]
    check(dims == [1, 3, 256, 256], f"input shape {dims} is 1x3x256x256")
    check([o.name for o in model.graph.output] == ["output0"], "one output named output0")

    wrapped = wf.Net(path)
    original = wf.Net(wf.source_path(fetch.fetch("blazeface"), variant))
    head = drawn_cue.head_of(model)
    check(head is not None, "the file carries the drawing cue")
    if head is None:
        return 1

    def cue(view_nchw):
        return drawn_cue.penalties(original, np.ascontiguousarray(view_nchw.transpose(0, 2, 3, 1)), head)

    astronaut = realimages.photo("astronaut")
    face_box = realimages.FACE_PHOTOS["astronaut"]
    shifted = np.full((640, 480, 3), 90, np.uint8)
    shifted[100:100 + 300, 120:120 + 300] = astronaut[40:340, 100:400]
    shifted_box = (face_box[0] - 100 + 120, face_box[1] - 40 + 100, face_box[2] - 100 + 120, face_box[3] - 40 + 100)
    rng = np.random.default_rng(7)
    inputs = {
        "astronaut": astronaut,
        "astronaut placed in a 480x640 frame": shifted,
        "coffee": realimages.photo("coffee"),
        "black": np.zeros((480, 640, 3), np.uint8),
        "grey": np.full((640, 480, 3), 128, np.uint8),
        "noise": rng.integers(0, 256, (300, 200, 3), dtype=np.uint8),
    }
    rows_of = {}
    for name, img in inputs.items():
        x = wf.letterbox(img)
        out = wrapped.run(x)[0]
        n_zoom = wf.zoom_anchor_count()
        check(out.shape == (1, 896 + n_zoom, 6), f"{name}: output0 shape {out.shape}")
        rows_of[name] = out[0]
        rows, zoom_rows = out[0][:896], out[0][896:]
        cue_frame, cue_zoom = cue(wf.network_input(x, variant))
        zoom_ref = wf.zoom_reference_rows(wf.source_path(fetch.fetch("blazeface"), variant), variant, x, cal["a"],
                                          cal["b"], cue_zoom)
        box_err = float(np.abs(zoom_rows[:, :4] - zoom_ref[:, :4]).max())
        p_err = float(np.abs(zoom_rows[:, 4:] - zoom_ref[:, 4:]).max())
        check(box_err < 1e-2 and p_err < 1e-4,
              f"{name}: the middle window's rows equal the numpy decode of the original on it (box {box_err:.2e} px,"
              f" probability {p_err:.2e})")
        ref = wf.reference_rows(*wf.raw_outputs(original, variant, x), variant, cal["a"], cal["b"],
                                wf.flat_penalty(wf.network_input(x, variant), variant) + cue_frame)
        box_err = float(np.abs(rows[:, :4] - ref[:, :4]).max())
        p_err = float(np.abs(rows[:, 4:] - ref[:, 4:]).max())
        # The 2 x 2 pool sums in another order than numpy's mean: last-bit
        # differences at the input grow to ~1e-4 of a box (tens of pixels).
        check(box_err < 1e-2 and p_err < 1e-4,
              f"{name}: rows equal the numpy decode of the original (box {box_err:.2e} px, probability {p_err:.2e})")
        check(bool(np.all(rows[:, 5] == 1.0)), f"{name}: class score 1 on every row")
        if variant == "front":
            # The decode alone: the original network on the graph's own
            # network input and its mirror image gives the same rows exactly.
            wrapped.net.setInput(x)
            out0, pooled, mirror = wrapped.net.forward(["onnx_node!output0", "onnx_node!pre_pool",
                                                        "onnx_node!mirror_input"])
            check(bool(np.array_equal(mirror, pooled[:, :, :, ::-1])), f"{name}: the mirror input is the mirror image")
            expected = (x * 2.0 - 1.0).reshape(1, 3, 128, 2, 128, 2).mean((3, 5))
            pre_err = float(np.abs(pooled - expected).max())
            check(pre_err < 1e-5, f"{name}: network input = 2 x 2 mean of x * 2 - 1 ({pre_err:.1e})")
            own = original.run(np.ascontiguousarray(pooled.transpose(0, 2, 3, 1)))
            mir = original.run(np.ascontiguousarray(mirror.transpose(0, 2, 3, 1)))
            exact = wf.reference_rows(np.concatenate([own[0], own[1]], 1)[0, :, 0],
                                      np.concatenate([mir[0], mir[1]], 1)[0, :, 0][wf.mirror_order(variant)],
                                      np.concatenate([own[2], own[3]], 1)[0], variant, cal["a"], cal["b"],
                                      wf.flat_penalty(pooled, variant) + cue(pooled)[0])
            box_err = float(np.abs(out0[0, :896, :4] - exact[:, :4]).max())
            p_err = float(np.abs(out0[0, :896, 4:] - exact[:, 4:]).max())
            check(box_err < 1e-4 and p_err < 1e-6,
                  f"{name}: on the graph's own network input, rows equal the numpy decode (box {box_err:.1e} px,"
                  f" probability {p_err:.1e})")

    for name in ("astronaut", "coffee"):
        # The letterbox of the mirrored frame is not the mirrored letterbox
        # (the frame sits at the left edge): mirror the tensor itself.
        x = wf.letterbox(inputs[name])
        own = wrapped.run(x)[0][0][:896]
        mirrored = wrapped.run(np.ascontiguousarray(x[:, :, :, ::-1]))[0][0][:896]
        err = float(np.abs(mirrored[wf.mirror_order(variant), 4] - own[:, 4]).max())
        check(err < 1e-4, f"{name}: the mirrored tensor's objectness at the mirrored anchors ({err:.2e})")

    for name, img, box in (("astronaut", astronaut, face_box), ("astronaut placed in a 480x640 frame", shifted,
                                                               shifted_box)):
        faces = wf.engine_faces(rows_of[name], img.shape[1], img.shape[0])
        gated = [f for f in faces if f[4] >= wf.GATE]
        print(f"{name}: faces after the engine's rules {[(round(f[0]), round(f[1]), round(f[2]), round(f[3]), round(f[4], 3)) for f in faces]}")
        check(len(gated) == 1, f"{name}: exactly one face at >= 0.65 ({len(gated)})")
        if gated:
            check(wf.on_face(gated[0], box) and iou(gated[0], box) > 0.4,
                  f"{name}: the face lies on her face (IoU {iou(gated[0], box):.2f} with {box})")
    for name in ("black", "grey", "noise"):
        top = float(rows_of[name][:, 4].max())
        check(top <= wf.KEEP, f"{name}: no row above 0.25 (highest {top:.4f})")

    # The drawing cue on a photograph and on drawings: the rows the file
    # keeps on her face carry no penalty of it, and a held-out sketch and
    # painting that the rows without it keep are refused with it.
    x = wf.letterbox(astronaut)
    cue_frame, _ = cue(wf.network_input(x, variant))
    rows = rows_of["astronaut"][:896]
    s = max(astronaut.shape[:2]) / wf.INPUT
    on = [r for r in range(896) if rows[r, 4] > wf.KEEP
          and wf.on_face(((rows[r, 0] - rows[r, 2] / 2) * s, (rows[r, 1] - rows[r, 3] / 2) * s,
                          (rows[r, 0] + rows[r, 2] / 2) * s, (rows[r, 1] + rows[r, 3] / 2) * s), face_box)]
    worst = float(cue_frame[on].max()) if on else float("nan")
    check(bool(on) and worst == 0.0, f"astronaut: {len(on)} kept rows on her face, the cue's largest penalty on them {worst:.3f}")
    import drawn_faces
    drawn = {smp.group: smp for smp in reversed(drawn_faces.drawn_set("test", 1))}
    for kind in ("drawn-sketch", "drawn-painting"):
        x = wf.letterbox(drawn[kind].image)
        lg, lm, rg = wf.raw_outputs(original, variant, x)
        plain = wf.reference_rows(lg, lm, rg, variant, cal["a"], cal["b"], wf.flat_penalty(wf.network_input(x, variant),
                                                                                          variant))
        top_plain = float(plain[:, 4].max())
        top = float(wrapped.run(x)[0][0][:, 4].max())
        check(top_plain > wf.KEEP and top <= wf.KEEP,
              f"{kind[6:]}: highest row {top_plain:.3f} without the cue, {top:.4f} with it")

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
