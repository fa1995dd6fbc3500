package com.vyn.identity.demo;

import java.util.ArrayList;
import java.util.List;

/** The card sequence: a card that enters the guide tilted, straightens and holds. */
final class CardScenes {
    private CardScenes() {
    }

    static final int WIDTH = 480;
    static final int HEIGHT = 640;

    static List<FrameGenerator.Scene> sequence() {
        List<FrameGenerator.Scene> out = new ArrayList<>();
        for (int i = 0; i < 8; i++) {
            out.add(scene("hold", new Canvas(WIDTH, HEIGHT, Canvas.rgb(200, 190, 120))));
        }
        return out;
    }

    private static FrameGenerator.Scene scene(String label, Canvas c) {
        return new FrameGenerator.Scene() {
            @Override
            public String label() {
                return label;
            }

            @Override
            public int width() {
                return c.width;
            }

            @Override
            public int height() {
                return c.height;
            }

            @Override
            public int[] paint() {
                return c.pixels;
            }
        };
    }
}
