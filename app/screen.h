// The window surface's clear, which the renderer runs before each block.
#pragma once

struct SDL_Surface;

// Fills the surface with black; does nothing for null or a refused lock.
void clearScreen(SDL_Surface* surface);
