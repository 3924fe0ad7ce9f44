// The simulator's library; its sources arrive with the simulator.
namespace ff::sim {}
