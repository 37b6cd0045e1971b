using System;

namespace JTLwawiExtern
{
    // Entry object of the sandbox ERP library: hands out shipping-data
    // importers bound to one database and ERP user. Used by one thread.
    public class CJTLwawiExtern
    {
        public CJTLwawiExtern()
        {
        }

        // Opens the shipping-data importer for a database. Like the real ERP it
        // refuses to work without a database server.
        public VersanddatenImport.VersanddatenImporter VersanddatenImporter(
            string server, string dbname, string user, string password, int kuser)
        {
            if (string.IsNullOrEmpty(server))
            {
                throw new WawiException(
                    "Es konnte keine Verbindung zur Datenbank hergestellt werden: kein Datenbankserver angegeben.");
            }
            return new VersanddatenImport.VersanddatenImporter(server, dbname, user, password, kuser);
        }
    }

    // An error reported by the sandbox ERP; its message is meant for the user.
    public class WawiException : Exception
    {
        public WawiException(string message) : base(message)
        {
        }
    }
}
