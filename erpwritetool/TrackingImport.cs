using System;
using JTLwawiExtern;
using JTLwawiExtern.VersanddatenImport;

namespace ErpWriteTool
{
    // One ERP connection's settings and the write of one shipment record
    // through the ERP's shipping-data importer. Created once per process by
    // Program, after ValidateAssembly has attached the library resolver.
    public class TrackingImport
    {
        private CJTLwawiExtern wawi;
        private string server;
        private string dbname;
        private string dbuser;
        private string dbpass;
        private int kuser;

        public TrackingImport(string server, string dbname, string dbuser, string dbpass, int kuser)
        {
            this.server = server;
            this.dbname = dbname;
            this.dbuser = dbuser;
            this.dbpass = dbpass;
            this.kuser = kuser;
            wawi = new CJTLwawiExtern();
        }

        // Opens the importer with the connection settings and lets it go
        // again (disposed when it can be), adding nothing. Returns the empty
        // text when it opened, otherwise the ERP's message.
        public string OpenAndClose()
        {
            VersanddatenImporter importer;
            try
            {
                importer = wawi.VersanddatenImporter(server, dbname, dbuser, dbpass, kuser);
            }
            catch (Exception e)
            {
                return Program.MessageOf(e);
            }
            var disposable = importer as IDisposable;
            if (disposable != null)
            {
                disposable.Dispose();
            }
            return "";
        }

        // Writes one record: opens the importer, adds the record and applies
        // it. Returns the empty text when all three succeeded, otherwise the
        // message of the first failure; later steps are then skipped.
        // `unreachable` tells a failure to open the importer with the
        // connection settings (the database server is down or cannot be
        // reached, nothing was written) from one of the record itself.
        public string Run(string id, DateTime versanddatum, string trackingid, string versandinfo, out bool unreachable)
        {
            unreachable = false;
            VersanddatenImporter importer;
            try
            {
                importer = wawi.VersanddatenImporter(server, dbname, dbuser, dbpass, kuser);
            }
            catch (Exception e)
            {
                unreachable = true;
                return Program.MessageOf(e);
            }

            try
            {
                importer.Add(id, versanddatum, trackingid, versandinfo);
            }
            catch (Exception e)
            {
                return Program.MessageOf(e);
            }

            try
            {
                importer.Apply();
            }
            catch (Exception e)
            {
                return Program.MessageOf(e);
            }

            return "";
        }
    }
}
