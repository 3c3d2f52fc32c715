/* The smallest DLL a C compiler makes with one export: what the load and
 * thread costs of ExecuteHDW.dll are compared with. */
#include <windows.h>

__declspec(dllexport) int __cdecl hdw_minimal_export(int value) {
  return value + 1;
}
