#include "batch/BatchErrorText.h"

#include "core/HException.h"

void DescribeCaughtFailure(HString& error)
{
    try {
        throw;
    } catch (const HMemoryException&) {
        error = "Error (memory)";
    } catch (const HBadAllocException&) {
        error = "Error (bad alloc)";
    } catch (const HInvalidArgumentException&) {
        error = "Error (invalid argument)";
    } catch (const HFileException&) {
        error = "Error (file)";
    } catch (const HToolsException& e) {
        error.Format("Error (%d)", e.GetCode());
    } catch (const HException&) {
        error.Format("Error (%d)", 101);
    } catch (const HThrownText& thrown) {
        error.Format("Error (%s)", thrown.GetText());
    } catch (...) {
        error = "Error";
    }
}
