package com.vyn.identity.demo;

/**
 * NV21 frames and packed RGB images (one int 0xRRGGBB per pixel, row-major).
 *
 * The decoder is the engine's own integer conversion, so an image written
 * from a frame shows exactly what the engine analysed. The encoder is its
 * inverse: a PNG fed to the host reaches the engine's models with the colours
 * it has on screen (up to rounding and the 2x2 sharing of chroma), which is
 * what lets painted test frames steer the models.
 */
final class Nv21 {
    private Nv21() {
    }

    // The engine decodes red = Y + 443 v / 256, green = Y - (179 u + 86 v) / 256,
    // blue = Y + 351 u / 256 with u = U - 128, v = V - 128. Solving for Y, u
    // and v gives the encoder below.
    private static final double KR = 443.0 / 256.0;
    private static final double KB = 351.0 / 256.0;
    private static final double KGU = 179.0 / 256.0;
    private static final double KGV = 86.0 / 256.0;
    private static final double LUMA_DIV = 1.0 + KGU / KB + KGV / KR;
    private static final double LR = KGV / KR / LUMA_DIV;
    private static final double LG = 1.0 / LUMA_DIV;
    private static final double LB = KGU / KB / LUMA_DIV;

    static int frameBytes(int width, int height) {
        return width * height * 3 / 2;
    }

    /** Encodes an even-sized RGB image as NV21 (luma plane, then V,U pairs). */
    static byte[] encode(int[] rgb, int width, int height) {
        if ((width & 1) != 0 || (height & 1) != 0 || rgb.length != width * height) {
            throw new IllegalArgumentException("NV21 needs an even size matching the pixels: " + width + "x" + height);
        }
        byte[] out = new byte[frameBytes(width, height)];
        for (int i = 0; i < rgb.length; i++) {
            int p = rgb[i];
            out[i] = (byte) clamp(Math.round(LR * red(p) + LG * green(p) + LB * blue(p)));
        }
        int chroma = width * height;
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                double r = 0, g = 0, b = 0;
                for (int dy = 0; dy < 2; dy++) {
                    for (int dx = 0; dx < 2; dx++) {
                        int p = rgb[(y + dy) * width + x + dx];
                        r += red(p);
                        g += green(p);
                        b += blue(p);
                    }
                }
                r /= 4;
                g /= 4;
                b /= 4;
                double luma = LR * r + LG * g + LB * b;
                int at = chroma + (y / 2) * width + x;
                out[at] = (byte) clamp(Math.round((r - luma) / KR + 128));
                out[at + 1] = (byte) clamp(Math.round((b - luma) / KB + 128));
            }
        }
        return out;
    }

    /** Decodes an NV21 frame exactly as the engine does. */
    static int[] decode(byte[] nv21, int width, int height) {
        if ((width & 1) != 0 || (height & 1) != 0 || width <= 0 || height <= 0
                || nv21.length < frameBytes(width, height)) {
            throw new IllegalArgumentException("not a " + width + "x" + height + " NV21 frame: " + nv21.length + " bytes");
        }
        int[] rgb = new int[width * height];
        int chroma = width * height;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int luma = nv21[y * width + x] & 0xff;
                int at = chroma + (y / 2) * width + (x & ~1);
                int v = (nv21[at] & 0xff) - 128;
                int u = (nv21[at + 1] & 0xff) - 128;
                int r = clamp(luma + ((443 * v) >> 8));
                int g = clamp(luma - ((179 * u + 86 * v) >> 8));
                int b = clamp(luma + ((351 * u) >> 8));
                rgb[y * width + x] = (r << 16) | (g << 8) | b;
            }
        }
        return rgb;
    }

    /** Packs bytes R,G,B,R,G,B... into pixels. */
    static int[] fromPacked(byte[] bytes, int width, int height) {
        if (bytes.length < width * height * 3) {
            throw new IllegalArgumentException("not a " + width + "x" + height + " RGB image: " + bytes.length + " bytes");
        }
        int[] rgb = new int[width * height];
        for (int i = 0; i < rgb.length; i++) {
            rgb[i] = ((bytes[3 * i] & 0xff) << 16) | ((bytes[3 * i + 1] & 0xff) << 8) | (bytes[3 * i + 2] & 0xff);
        }
        return rgb;
    }

    /** A packed image turned clockwise by 0, 90, 180 or 270 degrees. */
    static final class Rotated {
        final int[] pixels;
        final int width;
        final int height;

        Rotated(int[] pixels, int width, int height) {
            this.pixels = pixels;
            this.width = width;
            this.height = height;
        }
    }

    /**
     * Turns the image clockwise by the angle, the way the engine turns a frame
     * by its rotation: at 90 degrees pixel (x, y) moves to column height-1-y, row x.
     */
    static Rotated rotateClockwise(int[] src, int width, int height, int degrees) {
        int[] dst = new int[src.length];
        switch (degrees) {
            case 0:
                System.arraycopy(src, 0, dst, 0, src.length);
                return new Rotated(dst, width, height);
            case 90:
                for (int y = 0; y < height; y++) {
                    for (int x = 0; x < width; x++) {
                        dst[x * height + (height - 1 - y)] = src[y * width + x];
                    }
                }
                return new Rotated(dst, height, width);
            case 180:
                for (int i = 0; i < src.length; i++) {
                    dst[src.length - 1 - i] = src[i];
                }
                return new Rotated(dst, width, height);
            case 270:
                for (int y = 0; y < height; y++) {
                    for (int x = 0; x < width; x++) {
                        dst[(width - 1 - x) * height + y] = src[y * width + x];
                    }
                }
                return new Rotated(dst, height, width);
            default:
                throw new IllegalArgumentException("rotation must be 0, 90, 180 or 270: " + degrees);
        }
    }

    /**
     * The frame a camera mounted at the given rotation delivers for an upright
     * image: the image turned the other way, so that the engine's clockwise
     * turn by the rotation makes it upright again.
     */
    static Rotated asCaptured(int[] upright, int width, int height, int rotation) {
        return rotateClockwise(upright, width, height, (360 - rotation) % 360);
    }

    static int red(int p) {
        return (p >> 16) & 0xff;
    }

    static int green(int p) {
        return (p >> 8) & 0xff;
    }

    static int blue(int p) {
        return p & 0xff;
    }

    private static int clamp(long v) {
        return (int) Math.max(0, Math.min(255, v));
    }
}
