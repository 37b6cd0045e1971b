/*
 * Builds the default record from literals; the database password is not set and so stays empty, to
 * be filled in by hand.
 */
#include "config/config.h"

namespace config {

Config Defaults() {
  Config c;
  c.global.ErrorMailTo = {"support@keldmark.example"};
  c.global.ErrorMailLevel = "error";
  c.trackingimport.db.Host = "hostname\\instanz";
  c.trackingimport.db.User = "sa";
  c.trackingimport.db.Name = "eazybusiness";
  c.trackingimport.KUser = 1;
  c.trackingimport.WatchPath = "./import";
  c.trackingimport.Delimiter = ",";
  return c;
}

}  // namespace config
