package com.vyn.identity.base.camera;

import java.nio.ByteBuffer;

/**
 * Camera frames in the form the engine takes: NV21 bytes and the clockwise
 * rotation that makes the frame upright.
 *
 * <p>Android's YUV_420_888 images (CameraX {@code ImageProxy}, Camera2
 * {@code Image} from an {@code ImageReader}) come as three planes, each a
 * {@link ByteBuffer} with a row stride and a pixel stride:
 * <ul>
 *   <li>pixel stride 1: planar chroma (I420-like), each of U and V in its own
 *       buffer, {@code width / 2} bytes of a chroma row used;</li>
 *   <li>pixel stride 2: interleaved chroma; the U and V buffers are views of
 *       one memory block, one byte apart, so that each reads every other
 *       byte (the buffers overlap; the last row of each is one byte short of
 *       {@code 2 * (width / 2)});</li>
 *   <li>row strides larger than the width: rows padded for alignment.</li>
 * </ul>
 * {@link #toNv21} reads every plane through its strides (never its own
 * reading of the buffers' memory), so all three forms, and any mix of them,
 * give the same NV21 bytes. It reads the planes with absolute positions
 * from each buffer's current position and leaves the buffers' positions
 * and limits as they were.
 *
 * <p>This class uses no Android type, so that it runs (and is tested) in
 * any JVM; the app passes {@code plane.getBuffer()}, {@code getRowStride()}
 * and {@code getPixelStride()} of each plane.
 */
public final class CameraFrames {
    private CameraFrames() {
    }

    /** NV21 bytes of a width x height frame: width * height * 3 / 2. */
    public static int nv21Size(int width, int height) {
        checkFrameSize(width, height);
        return width * height / 2 * 3;
    }

    /**
     * Packs a whole YUV_420_888 image into a new NV21 array.
     *
     * @throws IllegalArgumentException for odd or non-positive sizes,
     *         strides that cannot hold a row, or a plane shorter than the
     *         image needs (the message names the plane)
     */
    public static byte[] toNv21(int width, int height,
                                ByteBuffer y, int yRowStride, int yPixelStride,
                                ByteBuffer u, int uRowStride, int uPixelStride,
                                ByteBuffer v, int vRowStride, int vPixelStride) {
        // The planes are checked before the output is made: a frame too
        // large for its planes is refused by name, not by OutOfMemoryError.
        checkPlanes(width, height, y, yRowStride, yPixelStride, u, uRowStride, uPixelStride,
                    v, vRowStride, vPixelStride);
        byte[] out = new byte[nv21Size(width, height)];
        toNv21(width, height, 0, 0, width, height,
               y, yRowStride, yPixelStride, u, uRowStride, uPixelStride, v, vRowStride, vPixelStride, out);
        return out;
    }

    /**
     * Packs the crop rectangle (left, top, cropWidth, cropHeight) of a
     * width x height YUV_420_888 image into {@code out}, which must hold
     * exactly {@code cropWidth * cropHeight * 3 / 2} bytes (reuse one array
     * per frame size to spare the collector).
     *
     * <p>The crop's left, top, width and height must all be even: NV21 keeps
     * one V,U pair per 2 x 2 block, and an odd edge would either split a
     * block or shift every pair by one pixel. Such a crop is refused rather
     * than rounded, because rounding silently changes the frame the app
     * meant; round the rectangle yourself (for example to the even
     * rectangle inside it) if that is what you want.
     *
     * @throws IllegalArgumentException as {@link #toNv21(int, int, ByteBuffer, int, int, ByteBuffer, int, int,
     *         ByteBuffer, int, int)}, for an odd crop, a crop outside the image, or an output array of
     *         the wrong size
     */
    public static void toNv21(int width, int height, int left, int top, int cropWidth, int cropHeight,
                              ByteBuffer y, int yRowStride, int yPixelStride,
                              ByteBuffer u, int uRowStride, int uPixelStride,
                              ByteBuffer v, int vRowStride, int vPixelStride,
                              byte[] out) {
        checkFrameSize(width, height);
        if ((left | top | cropWidth | cropHeight) % 2 != 0) {
            throw new IllegalArgumentException("crop rectangle left " + left + " top " + top + " size "
                + cropWidth + "x" + cropHeight + " has an odd edge; NV21 needs even ones");
        }
        if (cropWidth <= 0 || cropHeight <= 0 || left < 0 || top < 0
            || left > width - cropWidth || top > height - cropHeight) {
            throw new IllegalArgumentException("crop rectangle left " + left + " top " + top + " size "
                + cropWidth + "x" + cropHeight + " is not inside the " + width + "x" + height + " image");
        }
        int size = nv21Size(cropWidth, cropHeight);
        if (out == null) {
            throw new IllegalArgumentException("no output array");
        }
        if (out.length != size) {
            throw new IllegalArgumentException("output array holds " + out.length + " bytes; a "
                + cropWidth + "x" + cropHeight + " NV21 frame is " + size);
        }
        Plane[] planes = checkPlanes(width, height, y, yRowStride, yPixelStride, u, uRowStride, uPixelStride,
                                     v, vRowStride, vPixelStride);
        Plane yp = planes[0];
        Plane up = planes[1];
        Plane vp = planes[2];

        int w = cropWidth;
        int h = cropHeight;
        byte[] row = new byte[Math.max(yp.rowSpan(w), Math.max(up.rowSpan(w / 2), vp.rowSpan(w / 2)))];
        for (int r = 0; r < h; r++) {
            yp.readRow(top + r, left, w, row);
            gather(row, yp.pixelStride, w, out, r * w, 1);
        }
        int chroma = w * h;
        byte[] urow = new byte[up.rowSpan(w / 2)];
        for (int r = 0; r < h / 2; r++) {
            // NV21: V first, then U, for each 2 x 2 block.
            vp.readRow(top / 2 + r, left / 2, w / 2, row);
            up.readRow(top / 2 + r, left / 2, w / 2, urow);
            int base = chroma + r * w;
            gather(row, vp.pixelStride, w / 2, out, base, 2);
            gather(urow, up.pixelStride, w / 2, out, base + 1, 2);
        }
    }

    /** The three planes of a width x height image, each checked to hold it. */
    private static Plane[] checkPlanes(int width, int height,
                                       ByteBuffer y, int yRowStride, int yPixelStride,
                                       ByteBuffer u, int uRowStride, int uPixelStride,
                                       ByteBuffer v, int vRowStride, int vPixelStride) {
        checkFrameSize(width, height);
        return new Plane[] {
            new Plane("Y", y, yRowStride, yPixelStride, width, height),
            new Plane("U", u, uRowStride, uPixelStride, width / 2, height / 2),
            new Plane("V", v, vRowStride, vPixelStride, width / 2, height / 2),
        };
    }

    private static void gather(byte[] row, int pixelStride, int count, byte[] out, int at, int step) {
        if (pixelStride == 1 && step == 1) {
            System.arraycopy(row, 0, out, at, count);
            return;
        }
        for (int i = 0, s = 0, d = at; i < count; i++, s += pixelStride, d += step) {
            out[d] = row[s];
        }
    }

    /** One plane of the image: a buffer read from its position through strides. */
    private static final class Plane {
        final String name;
        final ByteBuffer buffer;
        final int base;
        final int rowStride;
        final int pixelStride;

        Plane(String name, ByteBuffer buffer, int rowStride, int pixelStride, int columns, int rows) {
            this.name = name;
            if (buffer == null) {
                throw new IllegalArgumentException(name + " plane: no buffer");
            }
            if (pixelStride < 1) {
                throw new IllegalArgumentException(name + " plane: pixel stride " + pixelStride + " is below 1");
            }
            // The last pixel of a row: (columns - 1) * pixelStride, in long so
            // that no stride can overflow the check.
            long span = (long) (columns - 1) * pixelStride + 1;
            if (rowStride < span) {
                throw new IllegalArgumentException(name + " plane: row stride " + rowStride + " cannot hold "
                    + columns + " pixels " + pixelStride + " bytes apart (" + span + " bytes)");
            }
            long needed = (long) (rows - 1) * rowStride + span;
            if (buffer.remaining() < needed) {
                throw new IllegalArgumentException(name + " plane: " + buffer.remaining() + " bytes, but "
                    + rows + " rows of stride " + rowStride + " need " + needed);
            }
            this.buffer = buffer;
            this.base = buffer.position();
            this.rowStride = rowStride;
            this.pixelStride = pixelStride;
        }

        /** Bytes that cover count pixels of one row. */
        int rowSpan(int count) {
            return (count - 1) * pixelStride + 1;
        }

        /** Copies the bytes of count pixels of row r from pixel column c on into dst. */
        void readRow(int r, int c, int count, byte[] dst) {
            ByteBuffer view = buffer.duplicate();
            view.position(base + r * rowStride + c * pixelStride);
            view.get(dst, 0, rowSpan(count));
        }
    }

    private static void checkFrameSize(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("image size " + width + "x" + height + " is not positive");
        }
        if ((width | height) % 2 != 0) {
            throw new IllegalArgumentException("image size " + width + "x" + height
                + " is odd; YUV 4:2:0 and NV21 need even sizes");
        }
        if ((long) width * height * 3 / 2 > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("image size " + width + "x" + height + " is too large for one array");
        }
    }

    /**
     * The rotation the engine wants with each frame ({@code IDFrame.rotation},
     * {@code Frame.rotation}): the clockwise turn, in degrees, that makes
     * the captured frame upright on the screen as the user holds the phone.
     *
     * @param sensorOrientation {@code CameraCharacteristics.SENSOR_ORIENTATION}
     *        (CameraX: {@code CameraInfo.getSensorRotationDegrees()} at
     *        rotation 0): 0, 90, 180 or 270
     * @param displayRotation the display's rotation in degrees, 0, 90, 180
     *        or 270 ({@code Surface.ROTATION_90} is 90; see
     *        {@link #surfaceRotationDegrees})
     * @param frontFacing whether the camera faces the user
     * @return 0, 90, 180 or 270
     * @throws IllegalArgumentException for an angle that is not one of the four
     */
    public static int rotationDegrees(int sensorOrientation, int displayRotation, boolean frontFacing) {
        checkRightAngle("sensor orientation", sensorOrientation);
        checkRightAngle("display rotation", displayRotation);
        // A front camera sees the device's turn mirrored: the turn adds to
        // the sensor's mounting instead of taking from it.
        if (frontFacing) {
            return (sensorOrientation + displayRotation) % 360;
        }
        return (sensorOrientation - displayRotation + 360) % 360;
    }

    /** Degrees of a {@code Surface.ROTATION_*} constant (0 to 3). */
    public static int surfaceRotationDegrees(int surfaceRotation) {
        if (surfaceRotation < 0 || surfaceRotation > 3) {
            throw new IllegalArgumentException("surface rotation " + surfaceRotation + " is not 0 to 3");
        }
        return surfaceRotation * 90;
    }

    private static void checkRightAngle(String what, int degrees) {
        if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
            throw new IllegalArgumentException(what + " " + degrees + " is not 0, 90, 180 or 270");
        }
    }
}
