#pragma once

namespace KivAudio::RunPacing
{
/** The install and uninstall runs pause at fixed points so that the progress page can show
    each step; the lengths are part of the product. Tests shorten them through this seam, in
    code only: nothing on the command line or in a file reaches it.

    factor 1 is the product's pacing, 0 removes the pauses. */
void setFactorForTesting (double factor);

/** A pause length after the factor. */
int milliseconds (int productMilliseconds);
} // namespace KivAudio::RunPacing
