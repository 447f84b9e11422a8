// Repete sementes de um alvo de fuzz sem o libFuzzer: cada arquivo das pastas dadas passa uma vez
// pela entrada do alvo. No build comum vira um teste rápido; um alvo que aborta reprova o teste.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> sementes;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::recursive_directory_iterator(argv[i]))
                if (e.is_regular_file()) sementes.push_back(e.path());
        } else {
            sementes.emplace_back(argv[i]);
        }
    }
    if (sementes.empty()) {
        std::fprintf(stderr, "nenhuma semente encontrada\n");
        return 1;
    }
    std::sort(sementes.begin(), sementes.end());
    for (const auto& s : sementes) {
        std::ifstream arquivo(s, std::ios::binary);
        if (!arquivo) {
            std::fprintf(stderr, "não foi possível ler %s\n", s.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(arquivo), {}};
        // O nome vai antes: se o alvo abortar, a saída do teste diz qual semente foi.
        std::fprintf(stderr, "%s\n", s.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu sementes repetidas\n", sementes.size());
    return 0;
}
