// Running the whole program on the simulated machine, with picture folders
// made for the test.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_machine.h"

struct picture_spec {
    std::string name;          // as written in the tofc and, unless disk_name is set, on disk
    std::string description;
    size_t bytes = 1024;       // file size on disk; npos: no file
    std::string disk_name = {};
};

// The text cut or blank-padded to n characters: a fixed-width field.
std::string pad(const std::string& s, size_t n);

// A tofc: the header record, then one record per picture.
std::string tofc_bytes(const std::vector<picture_spec>& pictures);
// Writes the pictures (and a tofc unless with_tofc is false) into folder `dir`
// of the temporary folder ("" for the current folder itself).
void make_picture_folder(sim_machine& m, const std::string& dir,
                         const std::vector<picture_spec>& pictures, bool with_tofc = true);
// n pictures P1.PIC .. Pn.PIC with descriptions "Picture n".
std::vector<picture_spec> numbered_pictures(int n, size_t bytes = 1024);

struct program_test : ::testing::Test {
    sim_machine m;
    // Runs the program with the picture folder argument until it ends (its
    // exit status) or waits for a key that was not scripted (-1).
    int run(const char* arg);
    void TearDown() override;
};
