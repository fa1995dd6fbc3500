#!/usr/bin/env python3
"""Writes frames of a pinned webcam video (models/realvideos.py: a man in
front of a webcam who speaks, blinks and twice opens his mouth wide) as
upright PNG frames in OUT_DIR, for the host's `face --frames OUT_DIR`.
Frame k written is named KKKK-VIDEO-NNNN.png, NNNN the frame's number in
the video, so the host's frame k is the file's first number and the video
frame it shows is the last. The video is fetched into the download cache
on first use; nothing is written in the work tree.

    webcam.py --out OUT_DIR [--video cap13] [--step 2] [--first 0] [--last N]

Run it with Debian's python3 (cv2, numpy and PIL). A video that cannot be
had is one line on standard error and exit status 1.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "models"))


def write_frames(out, video="cap13", first=0, last=None, step=2):
    """Writes the frames (file names as above); returns how many and their
    (width, height). A bad range raises ValueError, a video that cannot be
    had FetchError, RuntimeError or OSError."""
    import realvideos
    from PIL import Image
    if video not in realvideos.VIDEOS:
        raise ValueError(f"--video {video}: no such video (known: {', '.join(realvideos.VIDEOS)})")
    count = realvideos.VIDEOS[video][1]
    last = count - 1 if last is None else last
    if step < 1 or not 0 <= first <= last < count:
        raise ValueError(f"need --step >= 1 and 0 <= --first <= --last < {count} ({video} has {count} frames)")
    os.makedirs(out, exist_ok=True)
    written = 0
    size = None
    for index, rgb in realvideos.video_frames(video, first, last, step):
        # NV21 frames need an even width and height.
        h, w = rgb.shape[0] & ~1, rgb.shape[1] & ~1
        Image.fromarray(rgb[:h, :w]).save(os.path.join(out, f"{written:04d}-{video}-{index:04d}.png"),
                                          compress_level=1)
        size = (w, h)
        written += 1
    return written, size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="folder for the PNG frames (made if missing)")
    ap.add_argument("--video", default="cap13", help="which pinned video (default cap13)")
    ap.add_argument("--step", type=int, default=2, help="every STEP-th frame (default 2: 12.5 frames a second)")
    ap.add_argument("--first", type=int, default=0, help="first video frame (default 0)")
    ap.add_argument("--last", type=int, default=None, help="last video frame, inclusive (default: the end)")
    args = ap.parse_args()
    try:
        from fetch import FetchError
        written, size = write_frames(args.out, args.video, args.first, args.last, args.step)
    except ImportError as e:
        print(f"webcam.py: {e} (run with Debian's /usr/bin/python3)", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"webcam.py: {e}", file=sys.stderr)
        return 1
    except (FetchError, RuntimeError, OSError) as e:
        print(f"webcam.py: {args.video}: {e}", file=sys.stderr)
        return 1
    print(f"webcam.py: wrote {written} frames of {args.video} ({size[0]}x{size[1]}, every {args.step} from "
          f"video frame {args.first}) to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
