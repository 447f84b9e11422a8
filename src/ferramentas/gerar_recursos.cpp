// Gera a tabela de recursos embutidos da página: cada arquivo de uma pasta (o build do front end)
// comprimido com Brotli (qualidade 11, janela de 22 bits), com o tipo MIME pela extensão, e os
// hashes SHA-256 de cada script inline do index.html, que a política de conteúdo da janela
// autoriza um a um.
//   gerar-recursos PASTA SAIDA.cpp NOME_FUNCAO
// A saída define `const casca::TabelaRecursos& NOME_FUNCAO()` e só é reescrita quando muda.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as stored: they go into the embedded table, into the script
// hashes and into the final comparison with the old output. The default-constructed iterator marks
// the end of the stream.
std::string ler_arquivo(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

std::string comprimir(const std::string& dados) {
    // `tamanho` goes in as the capacity of the buffer and comes back as the number of bytes
    // written, hence the resize at the end. Brotli answers 0 here when the bound would overflow,
    // so the fallback is the input size plus some slack.
    std::size_t tamanho = BrotliEncoderMaxCompressedSize(dados.size());
    if (tamanho == 0) tamanho = dados.size() + 1024;
    std::string saida(tamanho, '\0');
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, dados.size(),
                               reinterpret_cast<const std::uint8_t*>(dados.data()), &tamanho,
                               reinterpret_cast<std::uint8_t*>(saida.data()))) {
        std::fprintf(stderr, "gerar-recursos: falha ao comprimir\n");
        // Nothing has been written to the destination yet at this point, so a failure leaves the
        // previous output untouched.
        std::exit(1);
    }
    saida.resize(tamanho);
    return saida;
}

std::string mime_de(const fs::path& caminho) {
    static const std::map<std::string, std::string> tipos = {
        {".html", "text/html"},      {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},       {".ico", "image/x-icon"},     {".jpg", "image/jpeg"},
        {".webp", "image/webp"},     {".woff2", "font/woff2"},     {".woff", "font/woff"},
        {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},        {".wav", "audio/wav"},
        {".txt", "text/plain"},
    };
    // Only the last extension counts, so "app.min.js" is looked up as ".js". An extension missing
    // from the map falls back to generic binary.
    auto achado = tipos.find(caminho.extension().string());
    return achado == tipos.end() ? "application/octet-stream" : achado->second;
}

std::string hash_csp(std::string_view texto) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    EVP_Digest(texto.data(), texto.size(), digest, &tamanho, EVP_sha256(), nullptr);
    unsigned char base64[64];
    // The 32 bytes of SHA-256 become 44 base64 characters plus a terminating NUL, which fits in
    // 64. `n` leaves the NUL out. The single quotes added below are part of the policy syntax.
    int n = EVP_EncodeBlock(base64, digest, static_cast<int>(tamanho));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), n) + "'";
}

std::string minusculas(std::string_view s) {
    std::string r(s);
    // The parameter is unsigned because tolower is undefined for negative values, which bytes
    // above 0x7F would be where char is signed. The length never changes, so offsets found in the
    // copy hold in the original.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

/// O texto de cada <script> sem src do documento, na ordem. O navegador calcula o hash da
/// política sobre exatamente esse texto (entre o ">" da abertura e o "</script").
std::vector<std::string_view> scripts_inline(std::string_view html) {
    std::vector<std::string_view> scripts;
    const std::string baixo = minusculas(html);
    std::size_t pos = 0;
    while ((pos = baixo.find("<script", pos)) != std::string::npos) {
        std::size_t fim_abertura = baixo.find('>', pos);
        if (fim_abertura == std::string::npos) break;
        std::string_view abertura = std::string_view(baixo).substr(pos, fim_abertura - pos);
        std::size_t fecha = baixo.find("</script", fim_abertura);
        if (fecha == std::string::npos) break;
        // Whitespace is required before the name so that an attribute such as data-src= doesn't
        // make the script count as external.
        bool externo = abertura.find(" src=") != std::string_view::npos ||
                       abertura.find("\tsrc=") != std::string_view::npos ||
                       abertura.find("\nsrc=") != std::string_view::npos;
        if (!externo) scripts.push_back(html.substr(fim_abertura + 1, fecha - fim_abertura - 1));
        // Resuming at the closing tag still advances: its "</" can't match "<script".
        pos = fecha;
    }
    return scripts;
}

void bytes_como_literal(std::ostringstream& saida, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The inner cast keeps bytes above 0x7F positive, and the outer one prints a number
        // instead of a character: 0xC3 comes out as "195,".
        saida << unsigned(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 32 == 31) saida << '\n';
    }
}

std::string literal_texto(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: gerar-recursos PASTA SAIDA.cpp NOME_FUNCAO\n");
        return 2;
    }
    const fs::path pasta = argv[1];
    const fs::path destino = argv[2];
    const std::string funcao = argv[3];

    std::vector<fs::path> arquivos;
    for (const auto& e : fs::recursive_directory_iterator(pasta))
        if (e.is_regular_file()) arquivos.push_back(e.path());
    // Directory iteration has no defined order. Sorting gives the same folder the same text on
    // each run, which the comparison at the end depends on.
    std::sort(arquivos.begin(), arquivos.end());
    // Only an index.html directly in the folder satisfies this; one in a subfolder has a different
    // path.
    if (std::find(arquivos.begin(), arquivos.end(), pasta / "index.html") == arquivos.end()) {
        std::fprintf(stderr, "gerar-recursos: %s não tem index.html\n", pasta.c_str());
        return 1;
    }

    std::ostringstream saida;
    saida << "// Gerado por gerar-recursos a partir de " << pasta.filename().string() << "; não edite.\n"
          << "#include \"casca/tabela_recursos.hpp\"\n\n#include <array>\n#include <cstdint>\n\n"
          << "namespace {\n\n";
    std::vector<std::string> hashes;
    // The index `i` names the array dados_i, and the entries loop below refers to it by the same
    // index, so `arquivos` must not change between the two.
    for (std::size_t i = 0; i < arquivos.size(); ++i) {
        const std::string dados = ler_arquivo(arquivos[i]);
        if (arquivos[i] == pasta / "index.html")
            for (auto script : scripts_inline(dados)) hashes.push_back(hash_csp(script));
        saida << "const std::uint8_t dados_" << i << "[] = {\n";
        bytes_como_literal(saida, comprimir(dados));
        saida << "};\n";
    }
    saida << "\nconst std::array<brivo::casca::EntradaRecurso, " << arquivos.size() << "> entradas{{\n";
    for (std::size_t i = 0; i < arquivos.size(); ++i) {
        // The key is the path relative to the folder, with forward slashes on any platform:
        // PASTA/assets/app.js becomes "/assets/app.js".
        std::string chave = "/" + fs::relative(arquivos[i], pasta).generic_string();
        saida << "    {" << literal_texto(chave) << ", " << literal_texto(mime_de(arquivos[i])) << ", dados_" << i
              << "},\n";
    }
    saida << "}};\n\nconst std::array<std::string_view, " << hashes.size() << "> hashes{";
    for (const auto& h : hashes) saida << literal_texto(h) << ", ";
    // The arrays stay in the anonymous namespace; the accessor sits outside it so that other
    // translation units can link to it.
    saida << "};\n\n}  // namespace\n\nconst brivo::casca::TabelaRecursos& " << funcao
          << "() {\n    static const brivo::casca::TabelaRecursos tabela(entradas, hashes);\n    return tabela;\n}\n";

    const std::string texto = saida.str();
    // Leaving an identical file alone keeps its modification time, so a build based on timestamps
    // doesn't recompile it.
    if (fs::exists(destino) && ler_arquivo(destino) == texto) return 0;
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(destino, std::ios::binary) << texto;
    return 0;
}
