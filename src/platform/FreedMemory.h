#pragma once

// Hands the heap pages that freed objects left behind back to the system, so that the resident
// size of a long-running program falls again after a large window has closed.
class FreedMemory
{
public:
    static void returnToSystem();
};
