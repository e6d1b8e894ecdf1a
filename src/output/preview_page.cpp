/*
 * Builds one self-contained HTML page that previews a picture: the picture becomes an 8-bit PNG,
 * then Base64 text in a data URL on a hidden img, and a script draws it on a full-window canvas
 * with WebGL, looking along a yaw, pitch, roll and field of view that dragging, the wheel and the
 * URL fragment change. PreviewPageHtml writes the picture's parameters as a JavaScript object
 * named SKY ahead of the script, which runs on the load event and reads SKY there. Number and
 * EscapeHtml put numbers and the title into forms the page can hold; if the PNG cannot be made,
 * the result is an empty string.
 */
#include "output/preview_page.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "imagefile/codecs.h"

namespace orvel {

namespace {

// The page after the picture's parameters. The viewer's pixel (c, r) looks along
// (u tan(fov / 2), -v tan(fov / 2) H / W, -1) in its own frame, u = 2 (c + 0.5) / W - 1,
// v = 2 (r + 0.5) / H - 1, exactly as the view output's pixels do; the frame is made from yaw,
// pitch and roll as the view output makes it. The picture is read with bilinear weights computed
// here from NEAREST texels, so that a sphere map's seam wraps and non-power-of-two pictures work
// in WebGL 1.
constexpr const char* PageScript = R"JS(
"use strict";
(function () {
  const canvas = document.getElementById("view");
  const picture = document.getElementById("picture");
  const note = document.getElementById("note");
  const gl = canvas.getContext("webgl", {preserveDrawingBuffer: true, antialias: false, alpha: false});
  if (!gl) {
    note.textContent = "This browser cannot show WebGL.";
    return;
  }
  if (Math.max(picture.naturalWidth, picture.naturalHeight) > gl.getParameter(gl.MAX_TEXTURE_SIZE)) {
    note.textContent = "The picture is larger than this browser's WebGL textures can be.";
    return;
  }
  const vertexSource = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
  const fragmentSource = [
    "precision highp float;",
    "uniform sampler2D sky;",
    "uniform vec2 size, pic;",
    "uniform mat3 cam, picCam;",
    "uniform float tanHalf, picTanHalf, kind, closed, flip;",
    "const float PI = 3.141592653589793;",
    "vec4 texel(float x, float y) {",
    "  if (flip > 0.5) x = pic.x - 1.0 - x;",
    "  return texture2D(sky, vec2((x + 0.5) / pic.x, (y + 0.5) / pic.y));",
    "}",
    "vec4 bilinear(float x, float y, bool wrap) {",
    "  float x0 = floor(x), y0 = floor(y), fx = x - x0, fy = y - y0;",
    "  float x1 = x0 + 1.0, y1 = y0 + 1.0;",
    "  if (wrap) { x0 = mod(x0, pic.x); x1 = mod(x1, pic.x); }",
    "  else { x0 = clamp(x0, 0.0, pic.x - 1.0); x1 = clamp(x1, 0.0, pic.x - 1.0); }",
    "  y0 = clamp(y0, 0.0, pic.y - 1.0); y1 = clamp(y1, 0.0, pic.y - 1.0);",
    "  return mix(mix(texel(x0, y0), texel(x1, y0), fx), mix(texel(x0, y1), texel(x1, y1), fx), fy);",
    "}",
    "void main() {",
    "  float u = 2.0 * gl_FragCoord.x / size.x - 1.0;",
    "  float v = 2.0 * (size.y - gl_FragCoord.y) / size.y - 1.0;",
    "  vec3 d = normalize(cam * vec3(u * tanHalf, -v * tanHalf * size.y / size.x, 1.0));",
    "  vec4 c = vec4(0.0);",
    "  if (kind < 0.5) {",
    "    float yaw = atan(d.x, -d.z);",
    "    float pitch = asin(clamp(d.y, -1.0, 1.0));",
    "    float period = closed > 0.5 ? pic.x - 1.0 : pic.x;",
    "    c = bilinear((yaw / PI + 1.0) * 0.5 * period, (0.5 - pitch / PI) * (pic.y - 1.0), closed < 0.5);",
    "  } else {",
    "    vec3 q = d * picCam;",
    "    if (q.z > 0.0) {",
    "      float x = (q.x / q.z / picTanHalf + 1.0) * 0.5 * pic.x - 0.5;",
    "      float y = (1.0 - q.y / q.z / (picTanHalf * pic.y / pic.x)) * 0.5 * pic.y - 0.5;",
    "      if (x >= -0.5 && y >= -0.5 && x <= pic.x - 0.5 && y <= pic.y - 0.5) c = bilinear(x, y, false);",
    "    }",
    "  }",
    "  gl_FragColor = vec4(c.rgb * c.a, 1.0);",
    "}"].join("\n");
  function compile(type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      throw new Error(gl.getShaderInfoLog(shader));
    }
    return shader;
  }
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, vertexSource));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, fragmentSource));
  gl.linkProgram(program);
  gl.useProgram(program);
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  const where = gl.getAttribLocation(program, "p");
  gl.enableVertexAttribArray(where);
  gl.vertexAttribPointer(where, 2, gl.FLOAT, false, 0, 0);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture);
  for (const [key, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
                              [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) {
    gl.texParameteri(gl.TEXTURE_2D, key, value);
  }
  const uniform = (name) => gl.getUniformLocation(program, name);
  const radians = (degrees) => degrees * Math.PI / 180;
  // Columns right, up, forward: what the view output's yaw, pitch and roll make.
  function frame(yaw, pitch, roll) {
    const sy = Math.sin(radians(yaw)), cy = Math.cos(radians(yaw));
    const sp = Math.sin(radians(pitch)), cp = Math.cos(radians(pitch));
    const sr = Math.sin(radians(roll)), cr = Math.cos(radians(roll));
    const right = [cy, 0, sy], up = [-sp * sy, cp, sp * cy];
    return [0, 1, 2].map((i) => right[i] * cr - up[i] * sr)
        .concat([0, 1, 2].map((i) => up[i] * cr + right[i] * sr), [cp * sy, sp, -cy * cp]);
  }
  gl.uniform2f(uniform("pic"), picture.naturalWidth, picture.naturalHeight);
  gl.uniform1f(uniform("kind"), SKY.kind === "view" ? 1 : 0);
  gl.uniform1f(uniform("closed"), SKY.closed ? 1 : 0);
  gl.uniform1f(uniform("flip"), SKY.flip ? 1 : 0);
  gl.uniformMatrix3fv(uniform("picCam"), false, new Float32Array(frame(SKY.yaw, SKY.pitch, SKY.roll)));
  gl.uniform1f(uniform("picTanHalf"), Math.tan(radians(SKY.fov) / 2));

  const view = {yaw: SKY.yaw, pitch: SKY.pitch, roll: SKY.roll, fov: SKY.fov};
  function readFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    for (const key of ["yaw", "pitch", "roll", "fov"]) {
      const value = Number(params.get(key));
      if (params.has(key) && Number.isFinite(value)) {
        view[key] = value;
      }
    }
    view.fov = Math.min(Math.max(view.fov, 1), 179);
  }
  function writeFragment() {
    const round = (x) => String(Math.round(x * 100) / 100);
    let text = "#yaw=" + round(view.yaw) + "&pitch=" + round(view.pitch) + "&fov=" + round(view.fov);
    if (view.roll !== 0) {
      text += "&roll=" + round(view.roll);
    }
    history.replaceState(null, "", text);
  }
  function draw() {
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * scale));
    const height = Math.max(1, Math.round(canvas.clientHeight * scale));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    gl.viewport(0, 0, width, height);
    gl.uniform2f(uniform("size"), width, height);
    gl.uniformMatrix3fv(uniform("cam"), false, new Float32Array(frame(view.yaw, view.pitch, view.roll)));
    gl.uniform1f(uniform("tanHalf"), Math.tan(radians(view.fov) / 2));
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
  let drag = null;
  canvas.addEventListener("pointerdown", (e) => {
    drag = {x: e.clientX, y: e.clientY};
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag) {
      return;
    }
    // Degrees per CSS pixel at the centre: the sky follows the pointer.
    const degrees = 2 * Math.tan(radians(view.fov) / 2) / canvas.clientWidth * 180 / Math.PI;
    view.yaw -= (e.clientX - drag.x) * degrees;
    view.pitch = Math.min(Math.max(view.pitch + (e.clientY - drag.y) * degrees, -90), 90);
    drag = {x: e.clientX, y: e.clientY};
    draw();
  });
  const release = () => {
    if (drag) {
      drag = null;
      writeFragment();
    }
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    view.fov = Math.min(Math.max(view.fov * Math.exp(e.deltaY * 0.001), 1), 179);
    draw();
    writeFragment();
  }, {passive: false});
  window.addEventListener("hashchange", () => { readFragment(); draw(); });
  window.addEventListener("resize", draw);
  readFragment();
  draw();
})();
)JS";

// std::to_chars writes the shortest text that reads back as the same double, always with a '.'
// whatever the locale, so the script sees exactly the value passed; 32 chars is room for the
// longest such text of a finite double.
std::string Number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Replaces the four characters that could end the title element or a double-quoted attribute;
// every other byte, UTF-8 sequences included, is copied unchanged, so "a<b" becomes "a&lt;b".
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Standard Base64 with '=' padding; the reserve is the exact output length, e.g. 5 bytes give (5 +
// 2) / 3 * 4 = 8 characters, and no bytes give an empty string.
std::string Base64(const std::vector<std::uint8_t>& bytes) {
    constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap around for fewer than two
    // bytes; each pass packs three bytes into 24 bits and emits four 6-bit digits, high bits
    // first.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += Digits[(n >> 18) & 63];
        out += Digits[(n >> 12) & 63];
        out += Digits[(n >> 6) & 63];
        out += Digits[n & 63];
    }
    // One byte left: its 8 bits fill the first digit and the top 2 bits of the second, the rest
    // zero, then "=="; e.g. 0xFF gives n = 0xFF0000, digits 63 and 48, "/w==".
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += Digits[(n >> 18) & 63];
        out += Digits[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += Digits[(n >> 18) & 63];
        out += Digits[(n >> 12) & 63];
        out += Digits[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string PreviewPageHtml(const TImageData& picture, const TPreviewView& view, bool flip,
                            const std::string& title) {
    // Browsers read 8-bit PNG; a float picture is shown as it would be stored in 8 bits.
    std::vector<std::uint8_t> png;
    // 8-bit pictures are encoded as they are; any other format is copied pixel by pixel through
    // GetPixelFP and SetPixelFP into an A8R8G8B8 image, so its values reach the PNG as SetPixelFP
    // stores them in 8 bits.
    if (picture.Format == TImageFormat::ifR8G8B8 || picture.Format == TImageFormat::ifA8R8G8B8) {
        if (!SavePngStream(picture, png)) {
            return {};
        }
    } else {
        TImageData copy;
        if (!NewImage(picture.Width, picture.Height, TImageFormat::ifA8R8G8B8, copy)) {
            return {};
        }
        for (std::int32_t y = 0; y < picture.Height; ++y) {
            for (std::int32_t x = 0; x < picture.Width; ++x) {
                SetPixelFP(copy, x, y, GetPixelFP(picture, x, y));
            }
        }
        if (!SavePngStream(copy, png)) {
            return {};
        }
    }
    // The script treats any kind but "view" as a sphere map: yaw across the width, pitch down the
    // height, texel x = (yaw / pi + 1) / 2 * period, so yaw 0 in an open 512-wide map reads x =
    // 256. closed makes the period width - 1 and clamps instead of wrapping, so the first and last
    // columns both lie on the seam. flip mirrors columns. For "view" the picture is a pinhole
    // camera with its own frame from yaw, pitch, roll and fov, and directions outside its edges
    // are drawn black.
    const std::string sky =
        std::string("{kind: \"") + (view.kind == TPreviewKind::pkView ? "view" : "sphere_map") +
        "\", closed: " + (view.closed ? "true" : "false") + ", flip: " + (flip ? "true" : "false") +
        ", yaw: " + Number(view.yaw) + ", pitch: " + Number(view.pitch) +
        ", roll: " + Number(view.roll) + ", fov: " + Number(view.fov) + "}";
    std::string page;
    // Room for the Base64 text (four characters per three bytes) plus the fixed markup and script,
    // so the appends below seldom reallocate.
    page.reserve(png.size() / 3 * 4 + 12000);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    // The title goes between title tags, so it is escaped; the text of the markup around it is
    // fixed.
    page += EscapeHtml(title);
    page +=
        "</title>\n<style>\nhtml, body { margin: 0; height: 100%; overflow: hidden; background: "
        "#000; }\ncanvas { display: block; width: 100vw; height: 100vh; cursor: grab; "
        "touch-action: none; }\n#picture { display: none; }\n#note { position: fixed; left: 1em; "
        "top: 1em; color: #fff; font: 16px sans-serif; }\n</style>\n</head>\n<body>\n"
        "<canvas id=\"view\"></canvas>\n<div id=\"note\"></div>\n"
        "<img id=\"picture\" alt=\"\" src=\"data:image/png;base64,";
    // The PNG travels inside the page as a data URL, so the page is one file and needs nothing
    // beside it.
    page += Base64(png);
    page += "\">\n<script>\nconst SKY = ";
    page += sky;
    // The script waits for the load event so that the img is decoded: its naturalWidth and
    // naturalHeight set the texture size checks and the pic uniform, and texImage2D uploads its
    // pixels.
    page += ";\nwindow.addEventListener(\"load\", () => {";
    // The view starts at SKY's angles, then takes any finite yaw, pitch, roll or fov from the
    // #fragment; fov is clamped to 1..179 degrees and pitch to -90..90. A drag turns by 2 tan(fov
    // / 2) / width radians per CSS pixel (fov 90 in 1000 pixels: about 0.115 degrees), and a wheel
    // step multiplies fov by exp(deltaY / 1000) (deltaY 100: about 1.105). Drag release and wheel
    // write the rounded angles back to the fragment with replaceState, and a hash change redraws.
    page += PageScript;
    page += "});\n</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace orvel
