// Identity of the ERP write tool. win32res.py reads the same attributes for the
// Windows version resource of the mcs build.
using System.Reflection;
using System.Runtime.Versioning;

[assembly: AssemblyTitle("Lumeport ERP write tool")]
[assembly: AssemblyDescription("Writes one shipment record into JTL-Wawi")]
[assembly: AssemblyProduct("Lumeport")]
[assembly: AssemblyCopyright("Lumeport")]
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: AssemblyFileVersion("1.0.0.0")]
[assembly: TargetFramework(".NETFramework,Version=v4.8", FrameworkDisplayName = ".NET Framework 4.8")]
