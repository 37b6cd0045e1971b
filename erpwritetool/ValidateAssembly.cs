using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Security;
using Microsoft.Win32;

namespace ErpWriteTool
{
    // Finds the JTL-Wawi installation through its Uninstall entry, checks that
    // its extern library is new enough and, when it is, attaches the resolver
    // that loads the ERP's libraries from the installation folder. One per
    // process, created by Program before anything else.
    //
    // A problem the check cannot judge (the library file missing, no readable
    // file version, the registry unreadable) is thrown as an exception whose
    // message names it.
    public class ValidateAssembly
    {
        private const string Wow64UninstallKey = @"Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall";
        private const string UninstallKey = @"Software\Microsoft\Windows\CurrentVersion\Uninstall";
        private const string DisplayNameValue = "DisplayName";
        private const string WawiDisplayName = "JTL-Wawi";
        private const string InstallLocationValue = "InstallLocation";
        private const string ExternDllName = "JTLwawiExtern.dll";
        private const string LibraryFilePattern = "{0}.dll";
        private static readonly Version LowestExternDllVersion = new Version(1, 1, 0, 11);

        private string _wawiPath;

        public bool IsValid { get; private set; }

        public ValidateAssembly()
        {
            IsValid = false;
            ValidateAndLoadAssemblys();
        }

        private void ValidateAndLoadAssemblys()
        {
            try
            {
                _wawiPath = FindInstallLocation();
            }
            catch (Exception e)
            {
                if (e is SecurityException || e is UnauthorizedAccessException || e is IOException)
                {
                    throw new InvalidOperationException("cannot read the registry: " + e.Message, e);
                }
                throw;
            }
            if (string.IsNullOrWhiteSpace(_wawiPath))
            {
                return;
            }
            if (!ValidExternDllVersion())
            {
                return;
            }
            if (ErpLibraryBesideTool())
            {
                return;
            }
            IsValid = true;
            AppDomain.CurrentDomain.AssemblyResolve += LoadAssemblys;
        }

        // An entry whose location is blank counts as missing, so the next key
        // is searched.
        private string FindInstallLocation()
        {
            string location = FindUninstallSubkey(Wow64UninstallKey);
            if (!string.IsNullOrWhiteSpace(location))
            {
                return location;
            }
            return FindUninstallSubkey(UninstallKey);
        }

        // The location of the first subkey, in the registry's enumeration
        // order, whose DisplayName is exactly "JTL-Wawi"; null when none is.
        // The ERP is a 32-bit program, so its entry is looked up in the 32-bit
        // view whatever process runs this.
        private string FindUninstallSubkey(string baseKey)
        {
            RegistryKey machine = RegistryKey.OpenBaseKey(RegistryHive.LocalMachine, RegistryView.Registry32);
            RegistryKey uninstall = machine.OpenSubKey(baseKey, false);
            if (uninstall == null)
            {
                return null;
            }
            foreach (string name in uninstall.GetSubKeyNames())
            {
                RegistryKey entry = uninstall.OpenSubKey(name, false);
                if (entry == null)
                {
                    continue; // removed since the listing
                }
                string displayName = entry.GetValue(DisplayNameValue) as string;
                if (string.Equals(displayName, WawiDisplayName, StringComparison.Ordinal))
                {
                    // A location that is not text is no usable location.
                    return entry.GetValue(InstallLocationValue) as string ?? "";
                }
            }
            return null;
        }

        private bool ValidExternDllVersion()
        {
            string path = InInstallFolder(ExternDllName);
            if (!File.Exists(path))
            {
                throw new InvalidOperationException(ExternDllName + " not found: " + path);
            }
            string text;
            try
            {
                text = FileVersionInfo.GetVersionInfo(path).FileVersion;
            }
            catch (Exception e)
            {
                throw new InvalidOperationException("cannot read the file version of " + path + ": " + e.Message, e);
            }
            if (string.IsNullOrEmpty(text))
            {
                throw new InvalidOperationException("cannot read the file version of " + path + ": no version resource");
            }
            Version version = ParseFileVersion(text);
            if (version == null)
            {
                throw new InvalidOperationException(
                    "cannot read the file version of " + path + ": " + Program.Quote(text) + " is not a dotted version");
            }
            // System.Version counts a missing component as -1, lower than 0.
            return version.CompareTo(LowestExternDllVersion) >= 0;
        }

        // The runtime looks for a library in the tool's own folder before it
        // asks the resolver, so a library planted there would be loaded instead
        // of the one checked above. True when the tool's folder holds a file
        // the runtime could load under the name of JTLwawiExtern.dll or of any
        // library in the installation folder.
        private bool ErpLibraryBesideTool()
        {
            var names = new List<string> { Path.GetFileNameWithoutExtension(ExternDllName) };
            string[] installed;
            try
            {
                installed = Directory.GetFiles(_wawiPath);
            }
            catch (Exception e)
            {
                throw new InvalidOperationException("cannot list the installation folder " + _wawiPath + ": " + e.Message, e);
            }
            foreach (string file in installed)
            {
                if (string.Equals(Path.GetExtension(file), ".dll", StringComparison.OrdinalIgnoreCase))
                {
                    names.Add(Path.GetFileNameWithoutExtension(file));
                }
            }
            string own = AppDomain.CurrentDomain.BaseDirectory;
            foreach (string name in names)
            {
                foreach (string candidate in ProbedFiles(name))
                {
                    if (File.Exists(Path.Combine(own, candidate)))
                    {
                        return true;
                    }
                }
            }
            return false;
        }

        // Where the runtime probes the application folder for a library.
        private static IEnumerable<string> ProbedFiles(string name)
        {
            foreach (string extension in new[] { ".dll", ".exe" })
            {
                yield return name + extension;
                yield return Path.Combine(name, name + extension);
            }
        }

        // Two to four non-negative decimal integers joined by dots, else null.
        private static Version ParseFileVersion(string text)
        {
            string[] parts = text.Trim().Split('.');
            if (parts.Length < 2 || parts.Length > 4)
            {
                return null;
            }
            var numbers = new int[parts.Length];
            for (int i = 0; i < parts.Length; i++)
            {
                if (parts[i].Length == 0 || !IsDigits(parts[i])
                    || !int.TryParse(parts[i], NumberStyles.None, CultureInfo.InvariantCulture, out numbers[i]))
                {
                    return null;
                }
            }
            switch (numbers.Length)
            {
                case 2: return new Version(numbers[0], numbers[1]);
                case 3: return new Version(numbers[0], numbers[1], numbers[2]);
                default: return new Version(numbers[0], numbers[1], numbers[2], numbers[3]);
            }
        }

        private static bool IsDigits(string text)
        {
            foreach (char c in text)
            {
                if (c < '0' || c > '9')
                {
                    return false;
                }
            }
            return true;
        }

        // Asked by the runtime for every library it cannot find by its own
        // rules (runner.exe lives apart from the ERP). Loads the library from the
        // installation folder, the folder whose extern library was checked.
        private Assembly LoadAssemblys(object sender, ResolveEventArgs args)
        {
            string simpleName = new AssemblyName(args.Name).Name;
            string path = InInstallFolder(string.Format(CultureInfo.InvariantCulture, LibraryFilePattern, simpleName));
            return File.Exists(path) ? Assembly.LoadFrom(path) : null;
        }

        // A file in the install location: a separator goes between them unless
        // the location already ends in one.
        private string InInstallFolder(string fileName)
        {
            char last = _wawiPath[_wawiPath.Length - 1];
            if (last == Path.DirectorySeparatorChar || last == Path.AltDirectorySeparatorChar)
            {
                return _wawiPath + fileName;
            }
            return _wawiPath + Path.DirectorySeparatorChar + fileName;
        }
    }
}
