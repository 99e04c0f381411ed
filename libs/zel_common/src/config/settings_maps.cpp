/*
 * Holds the settings maps as function-local statics, so a map is built on first use, once even
 * when threads race for it, and is ready for callers that run during static initialisation.
 */
#include "config/settings_maps.h"

namespace zel::config {

#define ZEL_SETTINGS_MAP(name) \
  SettingsMap& name() {        \
    static SettingsMap map;    \
    return map;                \
  }
ZEL_SETTINGS_MAP(OVERRIDE_SETTINGS)
ZEL_SETTINGS_MAP(DEFAULT_SETTINGS)
ZEL_SETTINGS_MAP(OVERRIDE_LOCAL_SETTINGS)
ZEL_SETTINGS_MAP(DEFAULT_LOCAL_SETTINGS)
ZEL_SETTINGS_MAP(OVERRIDE_DISPLAY_SETTINGS)
ZEL_SETTINGS_MAP(DEFAULT_DISPLAY_SETTINGS)
ZEL_SETTINGS_MAP(BUILDIN_SETTINGS)
ZEL_SETTINGS_MAP(HARD_SETTINGS)
#undef ZEL_SETTINGS_MAP

void clear_all_settings_maps() {
  // The maps are locked and emptied one after another, so a concurrent reader can find some
  // cleared and others still full.
  for (SettingsMap* map : {&OVERRIDE_SETTINGS(), &DEFAULT_SETTINGS(), &OVERRIDE_LOCAL_SETTINGS(),
                           &DEFAULT_LOCAL_SETTINGS(), &OVERRIDE_DISPLAY_SETTINGS(),
                           &DEFAULT_DISPLAY_SETTINGS(), &BUILDIN_SETTINGS(), &HARD_SETTINGS()})
    map->clear();
}

}  // namespace zel::config
