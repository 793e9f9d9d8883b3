// The main thread of every checker process that holds partners lives as the
// programs' main threads do: it makes and destroys the partners and runs their
// message loop (PeekMessage, else a frame and a 10 ms pause), and it never waits
// alertably. A library that calls back through an APC to it, or that needs its
// messages dispatched, then fares in the checker as in the programs.
#pragma once

#include <functional>

// Runs `work` on a thread of its own while the calling (main) thread runs the
// loop, carrying out what OnMainThread hands it and `frame` once a frame;
// returns once `work` has returned.
void RunBesideProgramLoop(const std::function<void()>& work, const std::function<void()>& frame = {});
// The loop alone, until Quit; for a process whose commands come in on another thread.
void RunProgramLoop(const std::function<void()>& frame = {});
void QuitProgramLoop();
// Runs `call` on the main thread between two frames and waits for it; at once when
// called there, or when no loop runs.
void OnMainThread(const std::function<void()>& call);
