// Linked only into the programs the tests run: with it their environment
// may arm the fault points (LR_FAULT, LR_FAULT_TRACE) and the lock trace
// (LR_LOCK_TRACE). The installed program does not hold it.
extern "C" {
extern const bool lr_test_seams;
const bool lr_test_seams = true;
}
