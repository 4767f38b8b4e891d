#include "backends/opengl/GLEngine.h"

#include "engine/FrameCounter.h"
#include "engine/Scene.h"
#include "math/Matrix4.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "platform/Resources.h"
#include "platform/Window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kCaption = "Error";

// Sizes of the two picture textures and their transparent key colours.
constexpr int kSunSize = 128;
constexpr uint32_t kSunKey = 0x0000FF; // pure red
constexpr int kBubbleSize = 16;
constexpr uint32_t kBubbleKey = 0x000000; // black

constexpr int kFontFirstChar = 32;
constexpr int kFontChars = 96;

// Enumerants of the HP occlusion test (not in every glext.h).
constexpr GLenum kOcclusionTestHp = 0x8165;
constexpr GLenum kOcclusionTestResultHp = 0x8166;

// The cloud plane at height 4.5, 40 units beyond the terrain on every side.
constexpr GLfloat kCloudQuad[4][3] = {
    {80.0f, 4.5f, 80.0f}, {-40.0f, 4.5f, 80.0f}, {-40.0f, 4.5f, -40.0f}, {80.0f, 4.5f, -40.0f}};

// The water surface as a triangle strip.
constexpr GLfloat kWaterQuad[4][3] = {
    {0.0f, -1.2f, 0.0f}, {0.0f, -1.2f, 40.0f}, {40.0f, -1.2f, 0.0f}, {40.0f, -1.2f, 40.0f}};

// Drawn from below the water: the surface with the opposite winding, then the
// four walls of the terrain square from y = -100 to 100, so that everything
// seen from inside the square is tinted.
constexpr GLfloat kWaterBox[14][3] = {
    {0.0f, -1.2f, 0.0f},     {40.0f, -1.2f, 0.0f},   {0.0f, -1.2f, 40.0f},   {40.0f, -1.2f, 40.0f},
    {40.0f, -100.0f, 40.0f}, {40.0f, 100.0f, 40.0f}, {40.0f, -100.0f, 0.0f}, {40.0f, 100.0f, 0.0f},
    {0.0f, -100.0f, 0.0f},   {0.0f, 100.0f, 0.0f},   {0.0f, -100.0f, 40.0f}, {0.0f, 100.0f, 40.0f},
    {40.0f, -100.0f, 40.0f}, {40.0f, 100.0f, 40.0f}};

const char* ContextMessage(platform::GlContextError error)
{
    switch (error) {
    case platform::GlContextError::DeviceContext:
        return "Can't Create A GL Device Context.";
    case platform::GlContextError::ChoosePixelFormat:
        return "Can't Find A Suitable PixelFormat.";
    case platform::GlContextError::SetPixelFormat:
        return "Can't Set The PixelFormat.";
    case platform::GlContextError::MakeCurrent:
        return "Can't Activate The GL Rendering Context.";
    case platform::GlContextError::CreateContext:
    case platform::GlContextError::None:
        break;
    }
    return "Can't Create A GL Rendering Context.";
}

// True when the space-separated list holds exactly `name`.
bool HasToken(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The context's version as major * 10 + minor (15 for "1.5 Mesa ...").
int GlVersion()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version)
        return 0;
    char* end = nullptr;
    const long major = std::strtol(version, &end, 10);
    if (!end || *end != '.')
        return 0;
    const long minor = std::strtol(end + 1, nullptr, 10);
    return int(major * 10 + minor);
}

} // namespace

float GLEngine::cloudLayerOffsets[kCloudLayers] = {
    kCloudLayerStartOffsets[0], kCloudLayerStartOffsets[1], kCloudLayerStartOffsets[2],
    kCloudLayerStartOffsets[3], kCloudLayerStartOffsets[4]};

GLEngine::~GLEngine() = default;

bool GLEngine::Begin()
{
    return renderContext && renderContext->MakeCurrent();
}

bool GLEngine::Fail(const char* message)
{
    platform::MessageBoxes().ShowMessage(message, kCaption);
    return false;
}

bool GLEngine::HasExtension(const char* name) const
{
    return extensions && std::strstr(extensions, name);
}

// ---------------------------------------------------------------- setup

bool GLEngine::Init(WindowHandle window)
{
    // The display lists of an earlier context are gone: the method rebuilds its meshes.
    layoutDirty = 1;
    this->window = window;

    // Without a window there is nothing to style or move.
    if (window) {
        if (fullscreen) {
            window->MoveToOrigin();
            if (window->EnterFullScreenMode()) {
                displayModeChanged = true;
            } else {
                const bool windowed = platform::MessageBoxes().AskYesNo(
                    "The Requested Fullscreen Mode Is Not Supported By\n"
                    "Your Video Card. Use Windowed Mode Instead?",
                    kCaption, true);
                if (!windowed)
                    return false;
                fullscreen = 0;
            }
            window->SetPopupStyle(true);
        } else {
            window->SetPopupStyle(false);
        }
    }
    if (!window)
        return Fail("Cannot Create Window");

    platform::GlContextError error = platform::GlContextError::None;
    std::unique_ptr<platform::GlContext> context = window->CreateGlContext(&error);
    if (!context || error != platform::GlContextError::None) {
        context.reset();
        Shutdown();
        return Fail(ContextMessage(error));
    }
    renderContext = std::move(context);
    deviceContext = window;
    if (!renderContext->MakeCurrent()) {
        Shutdown();
        return Fail(ContextMessage(platform::GlContextError::MakeCurrent));
    }

    // Meshes are wound clockwise as seen from the front; back faces are culled.
    glFrontFace(GL_CW);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClearDepth(1.0);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Fog is configured here and switched per drawing pass by the frame.
    glFogf(GL_FOG_MODE, float(GL_LINEAR));
    glFogf(GL_FOG_START, 1.0f);
    glFogf(GL_FOG_END, 30.0f);
    const GLfloat fogColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glFogfv(GL_FOG_COLOR, fogColour);
    glHint(GL_FOG_HINT, GL_NICEST);

    window->ShowAndFocus();
    glViewport(0, 0, 800, 600);

    projectionMatrix = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projectionMatrix.data());
    // The model-view stack stays current from here on; whatever selects the
    // projection stack selects this one again before it returns.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    if (fullscreen) {
        window->ShowCursor(false);
        cursorHidden = true;
    }

    // Light 1 is directional; the frame aims it.
    const GLfloat ambient[4] = {0.33f, 0.33f, 0.33f, 1.0f};
    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat position[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHT1);
    if (lightOn)
        glEnable(GL_LIGHTING);

    LoadPictureTexture(&sunTexture, kSunBitmap, kSunSize, kSunKey);
    LoadPictureTexture(&bubbleTexture, kBubbleBitmap, kBubbleSize, kBubbleKey);

    extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));

    CreateFontLists();

    return InitMethod();
}

void GLEngine::LoadPictureTexture(uint32_t* name, int resource, int size, uint32_t key)
{
    // A missing or short resource leaves the texture out; the frame then draws
    // the sprite untextured. Nothing is reported.
    const std::span<const uint8_t> bytes =
        platform::FindResource(platform::ResourceType::Bitmap, resource);
    std::unique_ptr<uint8_t[]> pixels = BitmapToRgba(bytes.data(), bytes.size(), size, size, key);
    if (!pixels)
        return;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    *name = texture;
}

std::unique_ptr<uint8_t[]> GLEngine::BitmapToRgba(const uint8_t* bytes, size_t size, int width,
                                                  int height, uint32_t key)
{
    constexpr size_t kHeader = 40;
    if (!bytes || width <= 0 || height <= 0)
        return nullptr;
    const size_t count = size_t(width) * size_t(height);
    if (size < kHeader || (size - kHeader) / 3 < count)
        return nullptr;
    std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[count * 4]);
    if (!rgba)
        return nullptr;
    const uint32_t keyWord = key | 0xFF000000u;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* bgr = bytes + kHeader + 3 * i;
        uint8_t* out = rgba.get() + 4 * i;
        out[0] = bgr[2];
        out[1] = bgr[1];
        out[2] = bgr[0];
        out[3] = 255;
        const uint32_t word =
            uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | 0xFF000000u;
        if (word == keyWord)
            std::memset(out, 0, 4);
    }
    return rgba;
}

void GLEngine::CreateFontLists()
{
    const std::vector<platform::Glyph> glyphs = platform::LoadGlyphs(kFontFirstChar, kFontChars);
    if (glyphs.size() != size_t(kFontChars))
        return;
    const GLuint base = glGenLists(kFontChars);
    if (base == 0)
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < kFontChars; ++i) {
        const platform::Glyph& glyph = glyphs[size_t(i)];
        // A glyph without (enough) bits only moves the raster position.
        const size_t rowBytes = size_t(std::max(glyph.width, 0) + 7) / 8;
        const bool drawn = glyph.width > 0 && glyph.height > 0 &&
                           glyph.bits.size() >= rowBytes * size_t(glyph.height);
        static const GLubyte kNoBits = 0;
        glNewList(base + GLuint(i), GL_COMPILE);
        glBitmap(drawn ? glyph.width : 0, drawn ? glyph.height : 0, glyph.originX, glyph.originY,
                 glyph.advanceX, 0.0f, drawn ? glyph.bits.data() : &kNoBits);
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    fontListBase = base;
}

void GLEngine::Shutdown()
{
    if (displayModeChanged || cursorHidden) {
        if (displayModeChanged && window)
            window->LeaveFullScreenMode();
        if (cursorHidden && window)
            window->ShowCursor(true);
        displayModeChanged = false;
        cursorHidden = false;
    }

    if (Begin()) {
        if (meshOpen) {
            glEnd();
            glEndList();
            meshOpen = false;
        }
        GLuint textures[3] = {sunTexture, bubbleTexture, cloudTexture};
        for (GLuint& texture : textures) {
            if (texture)
                glDeleteTextures(1, &texture);
        }
        if (patches && patchesPerSide > 0 && patches[0].patchMesh)
            glDeleteLists(patches[0].patchMesh, patchesPerSide * patchesPerSide);
        if (fontListBase)
            glDeleteLists(fontListBase, kFontChars);
        // Box proxies of the occlusion method go with the context.
        if (queryActive && queryFunctions.endQuery)
            queryFunctions.endQuery(GL_SAMPLES_PASSED);
        if (sampleQuery && queryFunctions.deleteQueries)
            queryFunctions.deleteQueries(1, &sampleQuery);
    }
    sunTexture = 0;
    bubbleTexture = 0;
    cloudTexture = 0;
    fontListBase = 0;
    sampleQuery = 0;
    queryMode = QueryMode::None;
    queryFunctions = {};
    queryActive = false;
    resultPending = false;
    samplesSeen = false;
    meshOpen = false;

    // The method rebuilds the grid after the next Init, prompted by layoutDirty.
    patches.reset();

    renderContext.reset();
    deviceContext = nullptr;
    extensions = nullptr;
}

bool GLEngine::ToggleFullScreen(WindowHandle window)
{
    Shutdown();
    fullscreen = fullscreen ? 0 : 1;
    return Init(window);
}

// ---------------------------------------------------------------- frame

void GLEngine::SetLightAngle(int degrees, const Vec3& camera)
{
    if (!renderContext)
        return;
    // 40 * sqrt(2) from the sun's circle around the terrain centre; the
    // constants are the float values, the arithmetic double.
    const double a = double(degrees) * double(0.0174532924f);
    const double root2 = double(1.41421356f);
    sunOffset = {float(std::cos(a) * 40.0 * root2 + 5.0), 5.0f,
                 float(std::sin(a) * 40.0 * root2 + 5.0)};
    sunPosition = {float(double(sunOffset.x) + camera.x), 5.0f,
                   float(double(sunOffset.z) + camera.y)};
    UpdateView(camera);
}

void GLEngine::RenderFrame()
{
    if (!Begin())
        return;

    if (underwater)
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    else
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glLoadMatrixf(viewMatrix.data());
    // Taken through the view matrix: a fixed world direction from (20, 0, 20) to sunOffset.
    const GLfloat lightDirection[4] = {float(double(sunOffset.x) - 20.0), sunOffset.y,
                                       float(double(sunOffset.z) - 20.0), 0.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, lightDirection);

    if (cloudsOn) {
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, cloudTexture);
        if (fogOn)
            glEnable(GL_FOG);
        // Five coplanar layers; GL_LEQUAL lets each later one blend over the earlier.
        glBegin(GL_QUADS);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        for (float& offset : cloudLayerOffsets) {
            const float o = CloudLayerOffset(offset);
            const float far = o + kCloudRepeats;
            const GLfloat texCoords[4][2] = {{o, o}, {o, far}, {far, far}, {far, o}};
            for (int corner = 0; corner < 4; ++corner) {
                glTexCoord2fv(texCoords[corner]);
                glVertex3fv(kCloudQuad[corner]);
            }
        }
        glEnd();
        AdvanceCloudLayers(cloudLayerOffsets);
    }

    if (lightOn) {
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, sunTexture);
        glDisable(GL_FOG);
        // A camera-facing 6 x 6 square: the view matrix's right and up axes, scaled by 3.
        const float* v = viewMatrix.data();
        const Vec3 right = Vec3{v[0], v[4], v[8]} * 3.0;
        const Vec3 up = Vec3{v[1], v[5], v[9]} * 3.0;
        const Vec3 s = sunPosition;
        const Vec3 corners[4] = {s - right - up, s - right + up, s + right - up, s + right + up};
        const GLint texCoords[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        glBegin(GL_TRIANGLE_STRIP);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        for (int i = 0; i < 4; ++i) {
            glTexCoord2i(texCoords[i][0], texCoords[i][1]);
            glVertex3f(corners[i].x, corners[i].y, corners[i].z);
        }
        glEnd();
        glEnable(GL_DEPTH_TEST);
    }

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    if (lightOn)
        glEnable(GL_LIGHTING);
    if (fogOn)
        glEnable(GL_FOG);

    DrawTerrain();

    glEnable(GL_BLEND);
    glDisable(GL_FOG);

    // Lit like the terrain when the light is on.
    glBegin(GL_TRIANGLE_STRIP);
    glNormal3f(0.0f, 1.0f, 0.0f);
    glColor4ub(0, 0, 255, 153);
    for (const auto& vertex : kWaterQuad)
        glVertex3fv(vertex);
    glEnd();

    if (underwater) {
        glBegin(GL_TRIANGLE_STRIP);
        glColor4ub(GLubyte(underwaterTint >> 16), GLubyte(underwaterTint >> 8),
                   GLubyte(underwaterTint), GLubyte(underwaterTint >> 24));
        glNormal3f(0.0f, 1.0f, 0.0f);
        for (const auto& vertex : kWaterBox)
            glVertex3fv(vertex);
        glEnd();
        DrawBubbles();
    }

    if (frameCounter)
        frameCounter->CountFrame();
    DrawFpsText();
    renderContext->SwapBuffers();
}

void GLEngine::DrawBubbles()
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, bubbleTexture);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Screen pixels with the origin at the bottom left; bubble y grows downward.
    glOrtho(0.0, 800.0, 0.0, 600.0, -1.0, 1.0);
    glBegin(GL_QUADS);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (Bubble& bubble : bubbles) {
        const float left = bubble.x;
        const float rightEdge = float(double(bubble.x) + 16.0);
        const float bottom = float(584.0 - bubble.y);
        const float top = float(600.0 - bubble.y);
        glTexCoord2i(0, 0);
        glVertex2f(left, bottom);
        glTexCoord2i(0, 1);
        glVertex2f(left, top);
        glTexCoord2i(1, 1);
        glVertex2f(rightEdge, top);
        glTexCoord2i(1, 0);
        glVertex2f(rightEdge, bottom);
        MoveBubble(bubble, sinTable);
    }
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
}

void GLEngine::DrawFpsText()
{
    // Without font lists (their creation may fail) the text is still made, so
    // that the rate window keeps sliding, and the model-view stack still ends
    // the frame holding the identity; only the glyphs are left out.
    const char* text = frameCounter ? frameCounter->GetText(0) : "";
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(1.0f, 0.0f, 0.0f);
    // Left edge, 2 % of the height below the top.
    glRasterPos2f(-1.0f, 0.96f);
    if (fontListBase) {
        glPushAttrib(GL_LIST_BIT);
        glListBase(fontListBase - kFontFirstChar);
        glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
        glPopAttrib();
    }
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// ---------------------------------------------------------------- terrain services

void GLEngine::SetTransform(int kind, const Matrix4& matrix)
{
    if (!Begin())
        return;
    switch (kind) {
    case kViewTransform:
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(matrix.data());
        break;
    case kProjectionTransform:
        // Back to the model-view stack afterwards, which the frame relies on.
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(matrix.data());
        glMatrixMode(GL_MODELVIEW);
        break;
    default:
        // The world matrix has no stack of its own here.
        break;
    }
}

void GLEngine::EmitVertex(const TerrainVertex& vertex, float* minHeight, float* maxHeight)
{
    // Between BeginMesh and EndMesh the context is already current (and must
    // stay so while the list compiles); only a vertex outside a list needs it.
    if (meshOpen || Begin()) {
        glColor3ub(GLubyte(vertex.colour >> 16), GLubyte(vertex.colour >> 8),
                   GLubyte(vertex.colour));
        glNormal3f(vertex.normal.x, vertex.normal.y, vertex.normal.z);
        if (meshOpen)
            glVertex3f(vertex.position.x, vertex.position.y, vertex.position.z);
    }
    const float y = vertex.position.y;
    if (minHeight && y < *minHeight)
        *minHeight = y;
    if (maxHeight && y > *maxHeight)
        *maxHeight = y;
}

int GLEngine::MeshOp(int command, MeshHandle handle, int count, int extra)
{
    if (!Begin())
        return 0;
    switch (command) {
    case ReserveMeshes:
        return count > 0 ? int(glGenLists(count)) : 0;
    case CreateMesh:
        return extra;
    case ReleaseMesh:
        if (handle != 0 && count > 0)
            glDeleteLists(handle, count);
        return 0;
    case BeginMesh:
        if (handle == 0 || meshOpen)
            return 0;
        glNewList(handle, GL_COMPILE);
        glBegin(extra == kTriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES);
        meshOpen = true;
        return 0;
    case EndMesh:
        if (meshOpen) {
            glEnd();
            glEndList();
            meshOpen = false;
        }
        return 0;
    case DrawMesh:
        // The primitive count and kind were recorded in the list.
        if (handle != 0)
            glCallList(handle);
        return 0;
    default:
        return 0;
    }
}

void GLEngine::SetWriteMasks(bool on)
{
    if (!Begin())
        return;
    const GLboolean mask = on ? GL_TRUE : GL_FALSE;
    glDepthMask(mask);
    glColorMask(mask, mask, mask, mask);
}

bool GLEngine::PrepareQueries()
{
    if (queryMode != QueryMode::None)
        return true;
    if (HasExtension("GL_HP_occlusion_test")) {
        queryMode = QueryMode::HpTest;
        return true;
    }
    // Sample-counting queries: core from OpenGL 1.5, or the ARB extension.
    const bool core = GlVersion() >= 15;
    if (!core && !HasToken(extensions, "GL_ARB_occlusion_query"))
        return false;
    auto load = [this, core](const char* coreName, const char* arbName) {
        return renderContext->GetProcAddress(core ? coreName : arbName);
    };
    QueryFunctions functions;
    functions.genQueries =
        reinterpret_cast<decltype(functions.genQueries)>(load("glGenQueries", "glGenQueriesARB"));
    functions.deleteQueries = reinterpret_cast<decltype(functions.deleteQueries)>(
        load("glDeleteQueries", "glDeleteQueriesARB"));
    functions.beginQuery =
        reinterpret_cast<decltype(functions.beginQuery)>(load("glBeginQuery", "glBeginQueryARB"));
    functions.endQuery =
        reinterpret_cast<decltype(functions.endQuery)>(load("glEndQuery", "glEndQueryARB"));
    functions.getQueryObjectuiv = reinterpret_cast<decltype(functions.getQueryObjectuiv)>(
        load("glGetQueryObjectuiv", "glGetQueryObjectuivARB"));
    if (!functions.genQueries || !functions.deleteQueries || !functions.beginQuery ||
        !functions.endQuery || !functions.getQueryObjectuiv)
        return false;
    GLuint query = 0;
    functions.genQueries(1, &query);
    if (query == 0)
        return false;
    queryFunctions = functions;
    sampleQuery = query;
    queryMode = QueryMode::SamplesPassed;
    return true;
}

bool GLEngine::FetchSamplesPassed()
{
    GLuint samples = 0;
    // Synchronous: waits for the box to be drawn.
    queryFunctions.getQueryObjectuiv(sampleQuery, GL_QUERY_RESULT, &samples);
    resultPending = false;
    return samples > 0;
}

bool GLEngine::OcclusionQuery(int command)
{
    if (!Begin())
        return false;
    switch (command) {
    case CreateQuery:
        if (PrepareQueries())
            return true;
        return Fail("Cannot Create Query Device, Not Supported By Graphics Card");
    case BeginQuery:
        if (queryMode == QueryMode::None || queryActive)
            return false;
        // A box seen from inside shows only back faces: test them too.
        glDisable(GL_CULL_FACE);
        if (queryMode == QueryMode::HpTest) {
            glEnable(kOcclusionTestHp);
        } else {
            // An unread earlier test still counts towards the next read.
            if (resultPending && FetchSamplesPassed())
                samplesSeen = true;
            queryFunctions.beginQuery(GL_SAMPLES_PASSED, sampleQuery);
        }
        queryActive = true;
        return true;
    case EndQuery:
        if (!queryActive)
            return false;
        if (queryMode == QueryMode::HpTest) {
            glDisable(kOcclusionTestHp);
        } else {
            queryFunctions.endQuery(GL_SAMPLES_PASSED);
            resultPending = true;
        }
        glEnable(GL_CULL_FACE);
        queryActive = false;
        return true;
    case QueryResult: {
        // True if any sample passed since the last read; reading clears it.
        if (queryMode == QueryMode::HpTest) {
            GLboolean passed = GL_FALSE;
            glGetBooleanv(kOcclusionTestResultHp, &passed);
            return passed == GL_TRUE;
        }
        if (queryMode != QueryMode::SamplesPassed || queryActive)
            return false;
        bool passed = samplesSeen;
        if (resultPending && FetchSamplesPassed())
            passed = true;
        samplesSeen = false;
        return passed;
    }
    case ReleaseQueries:
        if (patches && patchesPerSide > 0) {
            const int count = patchesPerSide * patchesPerSide;
            if (patches[0].boxMesh)
                glDeleteLists(patches[0].boxMesh, count);
            for (int i = 0; i < count; ++i)
                patches[size_t(i)].boxMesh = 0;
        }
        return true;
    default:
        return true;
    }
}

intptr_t GLEngine::ShaderOp(int, intptr_t, intptr_t, intptr_t)
{
    // The vertex-shader method is never combined with this back end.
    return 1;
}

// ---------------------------------------------------------------- toggles and settings

void GLEngine::ShowProcessing()
{
    if (!Begin() || !deviceContext)
        return;
    deviceContext->ShowNotice("Processing");
}

void GLEngine::ToggleLight()
{
    if (!Begin())
        return;
    lightOn = lightOn ? 0 : 1;
    if (lightOn)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
}

void GLEngine::ToggleWireframe()
{
    if (!Begin())
        return;
    GLint modes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    // GL_FILL (0x1B02) and GL_LINE (0x1B01) differ in their two low bits.
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(modes[0] ^ 3));
}

void GLEngine::ToggleClouds(int level, const float* heights)
{
    if (!Begin())
        return;
    cloudsOn = cloudsOn ? 0 : 1;
    ShowProcessing();
    if (cloudsOn) {
        BuildCloudTexture(level, heights);
    } else if (cloudTexture) {
        const GLuint texture = cloudTexture;
        glDeleteTextures(1, &texture);
        cloudTexture = 0;
    }
}

void GLEngine::ToggleFog()
{
    if (!Begin())
        return;
    fogOn = fogOn ? 0 : 1;
    // Switching on needs no call: the frame enables fog per pass.
    if (!fogOn)
        glDisable(GL_FOG);
}

EngineSettings* GLEngine::GetSettings(EngineSettings* out)
{
    if (!out)
        return out;
    out->patchesPerSide = uint16_t(patchesPerSide);
    out->fullscreen = fullscreen;
    out->light = lightOn;
    out->clouds = cloudsOn;
    out->fog = fogOn;
    out->wireframe = 0;
    if (Begin()) {
        GLint modes[2] = {GL_FILL, GL_FILL};
        glGetIntegerv(GL_POLYGON_MODE, modes);
        out->wireframe = uint8_t(modes[0] & 1);
    }
    out->api = kOpenGL;
    return out;
}

void GLEngine::BuildCloudTexture(int level, const float* heights)
{
    // Levels beyond 5 would not fit a texture; such a call is ignored.
    if (!heights || level < 0 || level > 5 || !Begin())
        return;
    const int s = 1 << (2 * level);
    if (cloudTexture) {
        const GLuint texture = cloudTexture;
        glDeleteTextures(1, &texture);
        cloudTexture = 0;
    }
    // Without memory for the texels there are no clouds.
    std::unique_ptr<uint32_t[]> texels(new (std::nothrow) uint32_t[size_t(s) * size_t(s)]);
    if (!texels)
        return;
    // The last sample of each row and the last row are not used.
    for (int r = 0; r < s; ++r) {
        for (int c = 0; c < s; ++c)
            texels[size_t(r) * size_t(s) + size_t(c)] =
                CloudTexel(heights[size_t(r) * size_t(s + 1) + size_t(c)]);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, s, s, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.get());
    texels.reset();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLenum wrap = GL_MIRRORED_REPEAT_ARB;
    if (!HasExtension("GL_ARB_texture_mirrored_repeat")) {
        Fail("Cannot properly wrap cloud textures, hardware doesn't support it.  Using GL_REPEAT");
        wrap = GL_REPEAT;
    }
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, float(wrap));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, float(wrap));
    cloudTexture = texture;
}
