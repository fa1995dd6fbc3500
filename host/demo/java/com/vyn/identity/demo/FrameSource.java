package com.vyn.identity.demo;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.Locale;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

/**
 * The frames of a run, in order, as a camera delivers them: NV21 bytes in the
 * sensor's orientation. Either PNG or JPEG images (upright pictures, turned
 * the other way by the rotation and encoded here) or raw NV21 files of a given
 * size (already as captured, one or more frames back to back per file).
 * Frames are read one at a time, so a long recording costs one frame of memory.
 */
final class FrameSource {
    /** One frame as captured, ready for the engine. */
    static final class Captured {
        final byte[] nv21;
        final int width;
        final int height;

        Captured(byte[] nv21, int width, int height) {
            this.nv21 = nv21;
            this.width = width;
            this.height = height;
        }
    }

    private final String command;
    private final int rotation;
    private final List<File> files = new ArrayList<>();
    // Raw input: frame i is at rawOffsets[i] in rawFiles[i]; images: one file per frame.
    private final List<Long> rawOffsets = new ArrayList<>();
    private final List<File> rawFiles = new ArrayList<>();
    private final boolean raw;
    private final int rawWidth;
    private final int rawHeight;
    private int firstWidth = -1;
    private int firstHeight = -1;
    private String firstName;

    private FrameSource(String command, int rotation, boolean raw, int rawWidth, int rawHeight) {
        this.command = command;
        this.rotation = rotation;
        this.raw = raw;
        this.rawWidth = rawWidth;
        this.rawHeight = rawHeight;
    }

    /**
     * Lists the frames under path: a folder (images, or with size given the
     * .nv21 and .yuv files), or one file.
     *
     * @param size {width, height} for raw NV21 input, or null for images
     */
    static FrameSource open(String command, String path, int[] size, int rotation) throws DemoError {
        int w = size == null ? 0 : size[0];
        int h = size == null ? 0 : size[1];
        FrameSource src = new FrameSource(command, rotation, size != null, w, h);
        File root = new File(path);
        if (!root.exists()) {
            throw DemoError.input(command + ": --frames " + path + ": no such file or folder");
        }
        List<File> found = new ArrayList<>();
        if (root.isDirectory()) {
            File[] entries = root.listFiles();
            if (entries == null) {
                throw DemoError.input(command + ": --frames " + path + ": cannot list the folder");
            }
            Arrays.sort(entries, (a, b) -> a.getName().compareTo(b.getName()));
            for (File f : entries) {
                if (f.isFile() && src.accepts(f.getName())) {
                    found.add(f);
                }
            }
            if (found.isEmpty()) {
                throw DemoError.input(command + ": --frames " + path + ": "
                        + (src.raw ? "no .nv21 or .yuv files" : "no PNG or JPEG images")
                        + " in the folder" + (src.raw ? "" : " (raw NV21 frames need --size WxH)"));
            }
        } else {
            found.add(root);
        }
        if (src.raw) {
            long frameBytes = Nv21.frameBytes(w, h);
            for (File f : found) {
                long length = f.length();
                if (length == 0 || length % frameBytes != 0) {
                    throw DemoError.input(command + ": " + f.getPath() + ": " + length
                            + " bytes is not a whole number of " + w + "x" + h + " NV21 frames ("
                            + frameBytes + " bytes each)");
                }
                for (long at = 0; at < length; at += frameBytes) {
                    src.rawFiles.add(f);
                    src.rawOffsets.add(at);
                }
            }
        } else {
            for (File f : found) {
                src.checkImage(f);
            }
            src.files.addAll(found);
        }
        return src;
    }

    int count() {
        return raw ? rawFiles.size() : files.size();
    }

    /** Where frame i comes from, for messages. */
    String name(int i) {
        if (raw) {
            long frameBytes = Nv21.frameBytes(rawWidth, rawHeight);
            long within = rawOffsets.get(i) / frameBytes;
            return rawFiles.get(i).getPath() + (rawFiles.get(i).length() > frameBytes ? " frame " + within : "");
        }
        return files.get(i).getPath();
    }

    /** Reads frame i; a bad file ends the run with a message that names it. */
    Captured read(int i) throws DemoError {
        return raw ? readRaw(i) : readImage(i);
    }

    private boolean accepts(String name) {
        String n = name.toLowerCase(Locale.ROOT);
        if (raw) {
            return n.endsWith(".nv21") || n.endsWith(".yuv");
        }
        return n.endsWith(".png") || n.endsWith(".jpg") || n.endsWith(".jpeg");
    }

    /**
     * Reads an image's header: every image is known to be readable and of one
     * even size before the engine sees the first frame.
     */
    private void checkImage(File f) throws DemoError {
        int w;
        int h;
        try (ImageInputStream in = ImageIO.createImageInputStream(f)) {
            Iterator<ImageReader> readers = in == null ? null : ImageIO.getImageReaders(in);
            if (readers == null || !readers.hasNext()) {
                throw DemoError.input(command + ": cannot read image " + f.getPath() + ": not a PNG or JPEG image");
            }
            ImageReader reader = readers.next();
            try {
                reader.setInput(in, true, true);
                w = reader.getWidth(0);
                h = reader.getHeight(0);
            } finally {
                reader.dispose();
            }
        } catch (IOException e) {
            throw DemoError.input(command + ": cannot read image " + f.getPath() + ": " + e.getMessage());
        }
        checkSize(f, w, h);
    }

    private void checkSize(File f, int w, int h) throws DemoError {
        if ((w & 1) != 0 || (h & 1) != 0) {
            throw DemoError.input(command + ": " + f.getPath() + ": image is " + w + "x" + h
                    + "; NV21 frames need an even width and height");
        }
        if (firstWidth < 0) {
            firstWidth = w;
            firstHeight = h;
            firstName = f.getPath();
        } else if (w != firstWidth || h != firstHeight) {
            throw DemoError.input(command + ": " + f.getPath() + ": image is " + w + "x" + h + ", but "
                    + firstName + " is " + firstWidth + "x" + firstHeight + "; a camera delivers one size");
        }
    }

    private Captured readRaw(int i) throws DemoError {
        byte[] data = new byte[Nv21.frameBytes(rawWidth, rawHeight)];
        try (RandomAccessFile in = new RandomAccessFile(rawFiles.get(i), "r")) {
            in.seek(rawOffsets.get(i));
            in.readFully(data);
        } catch (IOException e) {
            throw DemoError.input(command + ": cannot read " + name(i) + ": " + e.getMessage());
        }
        return new Captured(data, rawWidth, rawHeight);
    }

    private Captured readImage(int i) throws DemoError {
        File f = files.get(i);
        BufferedImage img;
        try {
            img = ImageIO.read(f);
        } catch (IOException e) {
            throw DemoError.input(command + ": cannot read image " + f.getPath() + ": " + e.getMessage());
        }
        if (img == null) {
            throw DemoError.input(command + ": cannot read image " + f.getPath() + ": not a PNG or JPEG image");
        }
        int w = img.getWidth();
        int h = img.getHeight();
        if (w != firstWidth || h != firstHeight) {
            // The header said otherwise; checkSize names the mismatch.
            checkSize(f, w, h);
        }
        int[] rgb = img.getRGB(0, 0, w, h, null, 0, w);
        for (int k = 0; k < rgb.length; k++) {
            rgb[k] &= 0xffffff;
        }
        Nv21.Rotated captured = Nv21.asCaptured(rgb, w, h, rotation);
        return new Captured(Nv21.encode(captured.pixels, captured.width, captured.height),
                captured.width, captured.height);
    }
}
