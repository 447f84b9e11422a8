/*
 * Builds two-day EC certificate authorities and server certificates by running the openssl command
 * and exchanging files with it in one directory. The constructor fixes the paths and creates the
 * trusted authority, so emitir can sign from the start; the second authority is made on the first
 * request for it. An openssl step that returns non-zero throws with the log text, which stops the
 * steps after it.
 */
#include "apoio/pki_teste.hpp"

#include "apoio/kamailio_processo.hpp"

#include <stdexcept>

namespace brivo::teste {

namespace fs = std::filesystem;

namespace {
void openssl(std::vector<std::string> args, const fs::path& dir) {
    args.insert(args.begin(), "openssl");
    if (rodar(args, dir / "openssl.log") != 0)
        throw std::runtime_error("openssl falhou: " + ler_arquivo(dir / "openssl.log"));
}
}  // namespace

PkiTeste::PkiTeste(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    ca_ = dir_ / "ac.pem";
    ca_chave_ = dir_ / "ac.chave";
    estranha_ = dir_ / "ac-estranha.pem";
    estranha_chave_ = dir_ / "ac-estranha.chave";
    criar_ac("Brivo Teste AC", ca_, ca_chave_);
}

void PkiTeste::criar_ac(const std::string& nome, const fs::path& cert, const fs::path& chave) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-days", "2", "-subj", "/CN=" + nome, "-keyout", chave.string(), "-out",
             cert.string(), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            dir_);
}

CertificadoServidor PkiTeste::emitir(const std::string& nome, const std::vector<std::string>& alt,
                                     bool ac_estranha) {
    if (ac_estranha && !fs::exists(estranha_))
        criar_ac("Brivo AC Estranha", estranha_, estranha_chave_);
    // The counter rises before use and serves both authorities, so the first pair is servidor1.pem
    // and servidor1.chave and later calls get new names.
    auto base = dir_ / ("servidor" + std::to_string(++serie_));
    CertificadoServidor c{base.string() + ".pem", base.string() + ".chave"};
    auto pedido = base.string() + ".csr";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
             "/CN=" + nome, "-keyout", c.chave.string(), "-out", pedido},
            dir_);
    std::string san = "subjectAltName=";
    for (std::size_t i = 0; i < alt.size(); ++i) san += (i ? "," : "") + alt[i];
    auto ext = base.string() + ".ext";
    escrever_arquivo(ext, san + "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    // By default x509 -req does not copy extensions from the request, so the names and the server
    // usage must come in through the extension file.
    openssl({"x509", "-req", "-in", pedido, "-CA", (ac_estranha ? estranha_ : ca_).string(),
             "-CAkey", (ac_estranha ? estranha_chave_ : ca_chave_).string(), "-CAcreateserial",
             "-days", "2", "-extfile", ext, "-out", c.certificado.string()},
            dir_);
    return c;
}

}  // namespace brivo::teste
