// SPDX-License-Identifier: MIT
// Runs ListContacts from the shared library it was built into.
int ListContactsMain(int argc, char** argv);

int main(int argc, char** argv) { return ListContactsMain(argc, argv); }
