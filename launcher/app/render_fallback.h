#pragma once
// Picks Qt Quick's software renderer when the platform cannot make an OpenGL context (the
// offscreen platform, a machine without a GL driver), so the window still comes up instead
// of the process aborting.
namespace zu {

// Returns true when it switched to the software renderer. Main thread; after the application
// object, before the first window.
bool useSoftwareRenderingWithoutOpenGL();

}  // namespace zu
