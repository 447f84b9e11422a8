#pragma once
// Uma PKI de teste feita na hora com o comando openssl: uma AC, certificados de servidor
// assinados por ela para os nomes pedidos, e uma segunda AC em que ninguém confia.

#include <filesystem>
#include <string>
#include <vector>

namespace brivo::teste {

struct CertificadoServidor {
    std::filesystem::path certificado;  // PEM
    std::filesystem::path chave;        // PEM
};

class PkiTeste {
public:
    /// Cria a AC confiável ("Brivo Teste AC") em `dir`.
    explicit PkiTeste(std::filesystem::path dir);

    /// Certificado de servidor com os subjectAltName dados ("DNS:pbx.test", "IP:127.0.0.1"),
    /// assinado pela AC confiável ou, com `ac_estranha`, por uma AC que não está em `ca()`.
    CertificadoServidor emitir(const std::string& nome, const std::vector<std::string>& alt,
                               bool ac_estranha = false);

    /// O arquivo das âncoras de confiança dos testes (só a AC confiável).
    const std::filesystem::path& ca() const { return ca_; }

private:
    void criar_ac(const std::string& nome, const std::filesystem::path& cert,
                  const std::filesystem::path& chave);
    std::filesystem::path dir_;
    std::filesystem::path ca_, ca_chave_, estranha_, estranha_chave_;
    int serie_ = 0;
};

}  // namespace brivo::teste
