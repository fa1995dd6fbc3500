package com.vyn.identity.demo;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.util.Random;
import org.junit.Test;

/** The host's pixel work: the engine's NV21 decoding, its inverse and the rotations. */
public class Nv21Test {
    /** A 2x2 frame of one luma value and one V,U pair. */
    private static byte[] flat(int luma, int v, int u) {
        return new byte[] {(byte) luma, (byte) luma, (byte) luma, (byte) luma, (byte) v, (byte) u};
    }

    @Test
    public void decodesAsTheEngineDoes() {
        int[][] cases = {
            // Y, V, U, then the red, green and blue the engine computes
            {100, 120, 140, 86, 95, 116},
            {128, 255, 0, 255, 175, 0},
            {0, 128, 128, 0, 0, 0},
            {255, 128, 128, 255, 255, 255},
            {16, 0, 255, 0, 0, 190},
        };
        for (int[] c : cases) {
            int[] rgb = Nv21.decode(flat(c[0], c[1], c[2]), 2, 2);
            int want = Canvas.rgb(c[3], c[4], c[5]);
            for (int p : rgb) {
                assertEquals("Y " + c[0] + " V " + c[1] + " U " + c[2], Integer.toHexString(want), Integer.toHexString(p));
            }
        }
    }

    @Test
    public void chromaPairsCoverTwoByTwoBlocksInVuOrder() {
        // 4x2 frame: left block V=255 (red), right block U=255 (blue).
        byte[] f = new byte[4 * 2 * 3 / 2];
        for (int i = 0; i < 8; i++) {
            f[i] = 64;
        }
        f[8] = (byte) 255;
        f[9] = (byte) 128;
        f[10] = (byte) 128;
        f[11] = (byte) 255;
        int[] rgb = Nv21.decode(f, 4, 2);
        for (int y = 0; y < 2; y++) {
            assertTrue(Nv21.red(rgb[y * 4]) > 200 && Nv21.blue(rgb[y * 4]) == 64);
            assertTrue(Nv21.red(rgb[y * 4 + 1]) > 200);
            assertTrue(Nv21.blue(rgb[y * 4 + 2]) > 200 && Nv21.red(rgb[y * 4 + 2]) == 64);
            assertTrue(Nv21.blue(rgb[y * 4 + 3]) > 200);
        }
    }

    @Test
    public void encodingRoundTripsThroughTheEngineDecoding() {
        // Flat 2x2 blocks lose nothing to the shared chroma; colours are kept
        // inside the range the engine's decoding can reach without clamping.
        Random rnd = new Random(7);
        int w = 32;
        int h = 16;
        int[] img = new int[w * h];
        for (int by = 0; by < h; by += 2) {
            for (int bx = 0; bx < w; bx += 2) {
                int c = Canvas.rgb(40 + rnd.nextInt(176), 40 + rnd.nextInt(176), 40 + rnd.nextInt(176));
                img[by * w + bx] = img[by * w + bx + 1] = img[(by + 1) * w + bx] = img[(by + 1) * w + bx + 1] = c;
            }
        }
        int[] back = Nv21.decode(Nv21.encode(img, w, h), w, h);
        int worst = 0;
        for (int i = 0; i < img.length; i++) {
            worst = Math.max(worst, Math.abs(Nv21.red(img[i]) - Nv21.red(back[i])));
            worst = Math.max(worst, Math.abs(Nv21.green(img[i]) - Nv21.green(back[i])));
            worst = Math.max(worst, Math.abs(Nv21.blue(img[i]) - Nv21.blue(back[i])));
        }
        assertTrue("largest channel error " + worst, worst <= 2);
    }

    @Test
    public void lumaPlaneComesFirstThenOneVuPairPerBlock() {
        int[] grey = new int[4 * 4];
        java.util.Arrays.fill(grey, Canvas.rgb(90, 90, 90));
        byte[] f = Nv21.encode(grey, 4, 4);
        assertEquals(24, f.length);
        for (int i = 0; i < 16; i++) {
            assertEquals(90, f[i] & 0xff);
        }
        for (int i = 16; i < 24; i++) {
            assertEquals(128, f[i] & 0xff);
        }
    }

    @Test
    public void rotatesClockwiseLikeTheEngine() {
        int[] src = {1, 2, 3, 4, 5, 6}; // 3 wide, 2 high
        Nv21.Rotated r90 = Nv21.rotateClockwise(src, 3, 2, 90);
        assertEquals(2, r90.width);
        assertEquals(3, r90.height);
        assertArrayEquals(new int[] {4, 1, 5, 2, 6, 3}, r90.pixels);
        assertArrayEquals(new int[] {6, 5, 4, 3, 2, 1}, Nv21.rotateClockwise(src, 3, 2, 180).pixels);
        assertArrayEquals(new int[] {3, 6, 2, 5, 1, 4}, Nv21.rotateClockwise(src, 3, 2, 270).pixels);
        assertArrayEquals(src, Nv21.rotateClockwise(src, 3, 2, 0).pixels);
    }

    @Test
    public void capturedFramesTurnUprightUnderTheirRotation() {
        int w = 6;
        int h = 4;
        int[] upright = new int[w * h];
        for (int i = 0; i < upright.length; i++) {
            upright[i] = i + 1;
        }
        for (int rotation : new int[] {0, 90, 180, 270}) {
            Nv21.Rotated captured = Nv21.asCaptured(upright, w, h, rotation);
            boolean swapped = rotation == 90 || rotation == 270;
            assertEquals(swapped ? h : w, captured.width);
            Nv21.Rotated back = Nv21.rotateClockwise(captured.pixels, captured.width, captured.height, rotation);
            assertEquals(w, back.width);
            assertEquals(h, back.height);
            assertArrayEquals("rotation " + rotation, upright, back.pixels);
        }
    }

    @Test(expected = IllegalArgumentException.class)
    public void refusesOddSizes() {
        Nv21.encode(new int[3 * 2], 3, 2);
    }
}
