// A shared library that is not a compiler plugin: it has no onload entry.
extern "C" int
not_a_plugin ()
{
  return 0;
}
