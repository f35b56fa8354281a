// Pictures as the terminal draws them, rendered with libchafa: which
// protocols and colours a terminal has, where a picture goes in its cells,
// and the escape sequences that draw it (kitty, iTerm2, sixel, or symbol
// mosaics in true colour, 256, 16 or 8 colours, or none).
#include "platform/terminal/terminal.h"

#include <chafa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A cell's size in pixels when the terminal does not tell it.
constexpr int default_cell_w = 8;
constexpr int default_cell_h = 16;

void cursor_to(std::string& out, int col, int row)
{
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
    out += seq;
}

ChafaCanvasMode symbol_colours(int colours)
{
    if (colours >= (1 << 24)) return CHAFA_CANVAS_MODE_TRUECOLOR;
    if (colours >= 256) return CHAFA_CANVAS_MODE_INDEXED_256;
    if (colours >= 16) return CHAFA_CANVAS_MODE_INDEXED_16;
    if (colours >= 8) return CHAFA_CANVAS_MODE_INDEXED_8;
    return CHAFA_CANVAS_MODE_FGBG;
}

}  // namespace

picture_caps picture_caps_from_env(char** envp, bool mono, bool utf8)
{
    picture_caps caps;
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    if (info) {
        caps.kitty = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
        caps.iterm = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
        caps.sixel = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
        if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) caps.colours = 1 << 24;
        else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) caps.colours = 256;
        else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) caps.colours = 16;
        else caps.colours = 8;
        chafa_term_info_unref(info);
    }
    if (mono) caps.colours = 0;
    caps.utf8 = utf8;
    return caps;
}

picture_mode choose_picture_mode(picture_mode forced, const picture_caps& caps)
{
    if (forced != picture_mode::best) return forced;
    if (caps.colours == 0) return picture_mode::symbols;
    if (caps.kitty) return picture_mode::kitty;
    if (caps.iterm) return picture_mode::iterm;
    if (caps.sixel) return picture_mode::sixel;
    return picture_mode::symbols;
}

cell_area picture_fit(int width, int height, const cell_area& area, int cell_w, int cell_h)
{
    if (cell_w <= 0 || cell_h <= 0) {
        cell_w = default_cell_w;
        cell_h = default_cell_h;
    }
    const double scale = std::min(static_cast<double>(area.cols) * cell_w / width,
                                  static_cast<double>(area.rows) * cell_h / height);
    const int cols = std::clamp(static_cast<int>(std::lround(width * scale / cell_w)), 1, area.cols);
    const int rows = std::clamp(static_cast<int>(std::lround(height * scale / cell_h)), 1, area.rows);
    return {area.col + (area.cols - cols) / 2, area.row + (area.rows - rows) / 2, cols, rows};
}

bool render_picture(const picture_pixels& pic, const cell_area& area, picture_mode mode,
                    const picture_caps& caps, int cell_w, int cell_h, std::string& out,
                    cell_area& drawn)
{
    out.clear();
    drawn = {};
    if (!pic.rgba || pic.width < 1 || pic.height < 1 || area.cols < 1 || area.rows < 1) return false;
    if (cell_w <= 0 || cell_h <= 0) {
        cell_w = default_cell_w;
        cell_h = default_cell_h;
    }
    if (mode == picture_mode::best) mode = choose_picture_mode(mode, caps);
    const cell_area fit = picture_fit(pic.width, pic.height, area, cell_w, cell_h);

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, fit.cols, fit.rows);
    chafa_canvas_config_set_cell_geometry(config, cell_w, cell_h);
    // Colours as the picture has them, over the black of the frame.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_fg_color(config, 0xFFFFFF);
    chafa_canvas_config_set_bg_color(config, 0x000000);
    ChafaSymbolMap* symbols = nullptr;
    switch (mode) {
    case picture_mode::kitty: chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_KITTY); break;
    case picture_mode::iterm: chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_ITERM2); break;
    case picture_mode::sixel: chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS); break;
    default: {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        chafa_canvas_config_set_canvas_mode(config, symbol_colours(caps.colours));
        // With 16 colours or fewer the nearest in RGB is often the wrong hue
        // (a dark blue becomes cyan); a perceptual colour space picks better.
        if (caps.colours < 256) chafa_canvas_config_set_color_space(config, CHAFA_COLOR_SPACE_DIN99D);
        symbols = chafa_symbol_map_new();
        // Without UTF-8 only blanks in colour can be shown, or ASCII in monochrome.
        if (caps.utf8)
            chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(
                CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_BLOCK));
        else
            chafa_symbol_map_add_by_tags(symbols, caps.colours ? CHAFA_SYMBOL_TAG_SPACE
                                                               : CHAFA_SYMBOL_TAG_ASCII);
        chafa_canvas_config_set_symbol_map(config, symbols);
        mode = picture_mode::symbols;
        break;
    }
    }
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    if (symbols) chafa_symbol_map_unref(symbols);
    if (!canvas) return false;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pic.rgba, pic.width,
                                 pic.height, pic.width * 4);
    // The sequences of every mode; which ones the picture uses was chosen above.
    ChafaTermInfo* info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    GString* text = chafa_canvas_print(canvas, info);
    chafa_term_info_unref(info);
    chafa_canvas_unref(canvas);
    if (!text) return false;

    if (mode == picture_mode::symbols) {
        // One row of the mosaic per line, each placed where it belongs.
        int row = 0;
        for (size_t start = 0; start <= text->len && row < fit.rows; ++row) {
            size_t end = start;
            while (end < text->len && text->str[end] != '\n') ++end;
            cursor_to(out, fit.col, fit.row + row);
            out.append(text->str + start, end - start);
            start = end + 1;
        }
    } else {
        cursor_to(out, fit.col, fit.row);
        out.append(text->str, text->len);
    }
    out += "\x1b[0m";
    g_string_free(text, TRUE);
    drawn = fit;
    return true;
}
