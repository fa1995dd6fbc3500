package com.vyn.identity.demo;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.Base64;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.imageio.ImageIO;

/**
 * One self-contained HTML page: inline CSS, plots as inline SVG, pictures as
 * data URIs and one small script that checks, once the page has loaded, that
 * every picture decoded (it writes the counts into the body's data-*
 * attributes and the status line). It opens from disk with no server and no
 * network. The plots are plain SVG drawn here: a few line charts need no
 * plotting library, and the page stays readable as text.
 */
final class HtmlReport {
    private final StringBuilder body = new StringBuilder();
    private final String title;
    private int plots;
    private int images;

    HtmlReport(String title) {
        this.title = title;
    }

    static String esc(String s) {
        if (s == null) {
            return "";
        }
        StringBuilder sb = new StringBuilder(s.length());
        for (char c : s.toCharArray()) {
            switch (c) {
                case '<': sb.append("&lt;"); break;
                case '>': sb.append("&gt;"); break;
                case '&': sb.append("&amp;"); break;
                case '"': sb.append("&quot;"); break;
                default: sb.append(c);
            }
        }
        return sb.toString();
    }

    HtmlReport heading(String text) {
        body.append("<h2>").append(esc(text)).append("</h2>\n");
        return this;
    }

    /** Opens a block (a div of the class); end() closes it. */
    HtmlReport begin(String cssClass) {
        body.append("<div class=\"").append(esc(cssClass)).append("\">\n");
        return this;
    }

    HtmlReport end() {
        body.append("</div>\n");
        return this;
    }

    HtmlReport paragraph(String text) {
        body.append("<p>").append(esc(text)).append("</p>\n");
        return this;
    }

    /** A two-column table of settings. */
    HtmlReport settings(Map<String, String> rows) {
        body.append("<table class=\"settings\">\n");
        rows.forEach((k, v) -> body.append("<tr><th>").append(esc(k)).append("</th><td>").append(esc(v))
                .append("</td></tr>\n"));
        body.append("</table>\n");
        return this;
    }

    static final int MAX_PLOT_POINTS = 2000;
    static final int MAX_DOTS = 300;
    static final int MAX_MARKS = 200;

    /** Longer timelines keep their first rows; the terminal output has them all. */
    static final int MAX_TIMELINE_ROWS = 5000;

    /** The timeline: one row per report. */
    HtmlReport timeline(List<Report.Entry> entries, Map<Integer, Codes.Code> meanings) {
        if (entries.size() > MAX_TIMELINE_ROWS) {
            paragraph("The first " + MAX_TIMELINE_ROWS + " of " + entries.size()
                    + " reports; the host's output lists them all.");
            entries = entries.subList(0, MAX_TIMELINE_ROWS);
        }
        body.append("<table class=\"timeline\" id=\"timeline\">\n<tr><th>frame</th><th>kind</th><th>code</th>"
                + "<th>name</th><th>detail</th><th>meaning</th></tr>\n");
        for (Report.Entry e : entries) {
            String meaning = "";
            try {
                Codes.Code c = e.code.isEmpty() ? null : meanings.get(Integer.parseInt(e.code));
                meaning = c == null || e.kind.equals("image") ? "" : c.meaning;
            } catch (NumberFormatException ignored) {
                meaning = "";
            }
            body.append("<tr class=\"k-").append(esc(e.kind)).append("\"><td>").append(e.frame).append("</td><td>")
                    .append(esc(e.kind)).append("</td><td>").append(esc(e.code)).append("</td><td>")
                    .append(esc(e.name)).append("</td><td>").append(esc(e.detail)).append("</td><td>")
                    .append(esc(meaning)).append("</td></tr>\n");
        }
        body.append("</table>\n");
        return this;
    }

    /** A threshold line of a plot. */
    static final class Line {
        final double value;
        final String label;

        Line(double value, String label) {
            this.value = value;
            this.label = label;
        }
    }

    /** A marked frame on every plot (an event). */
    static final class Mark {
        final int frame;
        final String label;

        Mark(int frame, String label) {
            this.frame = frame;
            this.label = label;
        }
    }

    /**
     * A line chart of values over frames (NaN: no value on that frame, the
     * line breaks), with the threshold lines and the event marks drawn in.
     */
    HtmlReport plot(String name, String note, double[] values, List<Line> lines, List<Mark> marks, boolean steps) {
        final int w = 640;
        final int h = 170;
        final int l = 48;
        final int r = 110;
        final int t = 10;
        final int b = 24;
        double lo = Double.POSITIVE_INFINITY;
        double hi = Double.NEGATIVE_INFINITY;
        int present = 0;
        for (double v : values) {
            if (!Double.isNaN(v) && !Double.isInfinite(v)) {
                lo = Math.min(lo, v);
                hi = Math.max(hi, v);
                present++;
            }
        }
        for (Line line : lines) {
            lo = Math.min(lo, line.value);
            hi = Math.max(hi, line.value);
        }
        if (lo == Double.POSITIVE_INFINITY) {
            lo = 0;
            hi = 1;
        }
        if (hi - lo < 1e-9) {
            lo -= 0.5;
            hi += 0.5;
        }
        double pad = (hi - lo) * 0.08;
        lo -= pad;
        hi += pad;
        int n = Math.max(values.length, 1);
        double x0 = l;
        double xs = (w - l - r) / (double) Math.max(n - 1, 1);
        final double flo = lo;
        final double fhi = hi;
        java.util.function.DoubleUnaryOperator y = v -> t + (fhi - v) / (fhi - flo) * (h - t - b);
        StringBuilder s = new StringBuilder();
        s.append("<figure class=\"plot\"><figcaption>").append(esc(name));
        if (note != null && !note.isEmpty()) {
            s.append(" <span class=\"note\">").append(esc(note)).append("</span>");
        }
        s.append("</figcaption>\n<svg class=\"plot\" data-series=\"").append(esc(name)).append("\" data-points=\"")
                .append(present).append("\" xmlns=\"http://www.w3.org/2000/svg\" width=\"").append(w)
                .append("\" height=\"").append(h).append("\" viewBox=\"0 0 ").append(w).append(' ').append(h)
                .append("\">\n");
        s.append(String.format(Locale.ROOT, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"frame\"/>\n",
                l, t, w - l - r, h - t - b));
        for (Mark m : marks.subList(0, Math.min(marks.size(), MAX_MARKS))) {
            double x = x0 + m.frame * xs;
            s.append(String.format(Locale.ROOT,
                    "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"mark\"><title>%s</title></line>\n",
                    x, t, x, h - b, esc("frame " + m.frame + ": " + m.label)));
        }
        for (double tick : ticks(lo, hi)) {
            s.append(String.format(Locale.ROOT, "<text x=\"%d\" y=\"%.1f\" class=\"tick\">%s</text>\n", l - 4,
                    y.applyAsDouble(tick) + 3, fmt(tick)));
        }
        int step = Math.max(1, (int) Math.ceil(n / 10.0));
        for (int f = 0; f < n; f += step) {
            s.append(String.format(Locale.ROOT, "<text x=\"%.1f\" y=\"%d\" class=\"xtick\">%d</text>\n",
                    x0 + f * xs, h - 8, f));
        }
        for (Line line : lines) {
            double ly = y.applyAsDouble(line.value);
            s.append(String.format(Locale.ROOT,
                    "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"threshold\"/>"
                            + "<text x=\"%d\" y=\"%.1f\" class=\"tlabel\">%s</text>\n",
                    l, ly, w - r, ly, w - r + 4, ly + 3, esc(line.label + " " + fmt(line.value))));
        }
        // Long runs: the line through every k-th frame, dots only on short ones,
        // so that a plot stays a few hundred kilobytes at most.
        int stride = Math.max(1, (values.length + MAX_PLOT_POINTS - 1) / MAX_PLOT_POINTS);
        boolean dots = values.length <= MAX_DOTS;
        StringBuilder path = new StringBuilder();
        boolean pen = false;
        double lastY = 0;
        for (int f = 0; f < values.length; f += stride) {
            double v = values[f];
            if (Double.isNaN(v) || Double.isInfinite(v)) {
                pen = false;
                continue;
            }
            double px = x0 + f * xs;
            double py = y.applyAsDouble(v);
            if (!pen) {
                path.append(String.format(Locale.ROOT, "M%.1f %.1f ", px, py));
            } else if (steps) {
                path.append(String.format(Locale.ROOT, "L%.1f %.1f L%.1f %.1f ", px, lastY, px, py));
            } else {
                path.append(String.format(Locale.ROOT, "L%.1f %.1f ", px, py));
            }
            pen = true;
            lastY = py;
            if (dots) {
                s.append(String.format(Locale.ROOT, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" class=\"dot\"><title>frame %d: %s"
                        + "</title></circle>\n", px, py, f, fmt(v)));
            }
        }
        if (path.length() > 0) {
            s.append("<path d=\"").append(path.toString().trim()).append("\" class=\"series\"/>\n");
        } else {
            s.append(String.format(Locale.ROOT, "<text x=\"%d\" y=\"%d\" class=\"empty\">no value on any frame</text>\n",
                    l + 10, t + 20));
        }
        s.append("</svg></figure>\n");
        body.append(s);
        plots++;
        return this;
    }

    private static double[] ticks(double lo, double hi) {
        double span = hi - lo;
        double step = Math.pow(10, Math.floor(Math.log10(span / 4)));
        if (span / step > 8) {
            step *= 2.5;
        }
        if (span / step > 8) {
            step *= 2;
        }
        double first = Math.ceil(lo / step) * step;
        int count = (int) Math.floor((hi - first) / step) + 1;
        double[] out = new double[Math.max(0, Math.min(count, 12))];
        for (int k = 0; k < out.length; k++) {
            out[k] = first + k * step;
        }
        return out;
    }

    static String fmt(double v) {
        v += 0.0; // no "-0.00"
        if (Math.abs(v) < 5e-3) {
            v = 0;
        }
        if (Math.abs(v) >= 100) {
            return String.format(Locale.ROOT, "%.0f", v);
        }
        if (Math.abs(v) >= 10) {
            return String.format(Locale.ROOT, "%.1f", v);
        }
        return String.format(Locale.ROOT, "%.2f", v);
    }

    /** A picture with a caption. */
    static final class Figure {
        final BufferedImage image;
        final String caption;
        final String cssClass;

        Figure(BufferedImage image, String caption, String cssClass) {
            this.image = image;
            this.caption = caption;
            this.cssClass = cssClass;
        }
    }

    /** A grid of pictures, each embedded as a JPEG data URI. */
    HtmlReport figures(String id, List<Figure> figures) throws IOException {
        body.append("<div class=\"grid\" id=\"").append(esc(id)).append("\">\n");
        for (Figure f : figures) {
            body.append("<figure class=\"").append(esc(f.cssClass)).append("\"><img alt=\"")
                    .append(esc(f.caption)).append("\" src=\"data:image/jpeg;base64,").append(jpeg(f.image))
                    .append("\"><figcaption>").append(esc(f.caption)).append("</figcaption></figure>\n");
            images++;
        }
        body.append("</div>\n");
        return this;
    }

    private static String jpeg(BufferedImage img) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        if (!ImageIO.write(img, "jpg", buf)) {
            throw new IOException("no JPEG writer");
        }
        return Base64.getEncoder().encodeToString(buf.toByteArray());
    }

    void write(File file) throws IOException {
        StringBuilder page = new StringBuilder();
        page.append("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>").append(esc(title))
                .append("</title>\n<style>\n").append(CSS).append("</style>\n</head>\n<body data-plots=\"")
                .append(plots).append("\" data-images=\"").append(images).append("\">\n<h1>").append(esc(title))
                .append("</h1>\n<p id=\"status\" class=\"note\">(the page check has not run)</p>\n").append(body)
                .append("<script>\n").append(SCRIPT).append("</script>\n</body></html>\n");
        File tmp = new File(file.getPath() + ".part");
        Files.writeString(tmp.toPath(), page, StandardCharsets.UTF_8);
        Files.move(tmp.toPath(), file.toPath(), StandardCopyOption.REPLACE_EXISTING);
    }

    private static final String CSS = String.join("\n",
            "body { font: 14px/1.4 sans-serif; margin: 16px 24px; color: #222; background: #fafafa; }",
            "h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 28px; border-bottom: 1px solid #ccc; }",
            "table { border-collapse: collapse; } td, th { padding: 2px 8px; text-align: left; vertical-align: top; }",
            "table.settings th { color: #555; font-weight: normal; }",
            "table.timeline { font: 12px monospace; } table.timeline tr:nth-child(even) { background: #eee; }",
            "tr.k-event td, tr.k-finish td { font-weight: bold; } tr.k-image td { color: #1565c0; }",
            ".note { color: #666; font-size: 12px; }",
            ".plots { display: flex; flex-wrap: wrap; gap: 8px; }",
            "figure { margin: 4px; } figure.plot { background: #fff; border: 1px solid #ddd; padding: 4px; width: 640px; }",
            "svg rect.frame { fill: #fff; stroke: #999; } svg .series { fill: none; stroke: #1565c0; stroke-width: 1.5; }",
            "svg .dot { fill: #1565c0; } svg .threshold { stroke: #d32f2f; stroke-dasharray: 5 3; }",
            "svg .tlabel { fill: #d32f2f; font-size: 10px; } svg .tick { font-size: 10px; text-anchor: end; fill: #555; }",
            "svg .xtick { font-size: 10px; text-anchor: middle; fill: #555; } svg .mark { stroke: #ffb300; stroke-width: 1; }",
            "svg .empty { fill: #999; font-size: 12px; }",
            ".grid { display: flex; flex-wrap: wrap; gap: 6px; } .grid figure { width: 180px; }",
            ".grid img { width: 180px; border: 1px solid #ccc; } .grid figcaption { font-size: 11px; }",
            "figure.still { width: 220px; } figure.still img { width: 220px; }",
            "");

    private static final String SCRIPT = String.join("\n",
            "(function () {",
            "  var errors = [];",
            "  window.addEventListener('error', function (e) { errors.push(String(e.message)); });",
            "  function check() {",
            "    var imgs = document.querySelectorAll('img');",
            "    var ok = 0, broken = 0;",
            "    for (var i = 0; i < imgs.length; i++) {",
            "      if (imgs[i].complete && imgs[i].naturalWidth > 0) ok++; else broken++;",
            "    }",
            "    var plots = document.querySelectorAll('svg.plot').length;",
            "    document.body.setAttribute('data-images-ok', ok);",
            "    document.body.setAttribute('data-images-broken', broken);",
            "    document.body.setAttribute('data-plots-drawn', plots);",
            "    document.body.setAttribute('data-script-errors', errors.length);",
            "    document.getElementById('status').textContent = 'page check: ' + ok + ' of ' + imgs.length +",
            "        ' pictures decoded, ' + plots + ' plots' + (errors.length ? ', script errors: ' + errors.join('; ') : '');",
            "  }",
            "  if (document.readyState === 'complete') check(); else window.addEventListener('load', check);",
            "})();",
            "");
}
