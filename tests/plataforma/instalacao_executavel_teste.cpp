#include "plataforma/instalacao_executavel.hpp"

#include "apoio/chave_minisign.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "pacote_teste.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

namespace brivo::plataforma {
namespace {

using teste::gravar_conteudo;
using teste::conteudo_do_arquivo;
using teste_pacote::executavel_falso;
using teste_pacote::gzip;

std::size_t arquivos_na_pasta(const std::filesystem::path& pasta) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta)) ++n;
    return n;
}

TEST(InstalacaoExecutavel, TrocaOExecutavelPeloPacote) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    gravar_conteudo(exe, executavel_falso("velho"));
    ::chmod(exe.c_str(), 0700);
    const std::string novo = executavel_falso("novo", 300 * 1024);

    auto preparada = InstalacaoPreparada::preparar(exe);
    ASSERT_TRUE(preparada.ok()) << preparada.erro().detalhe;
    EXPECT_EQ(preparada->temporario().parent_path(), pasta.caminho);
    auto instalada = preparada->instalar(gzip(novo));
    ASSERT_TRUE(instalada.ok()) << instalada.erro().detalhe;

    EXPECT_TRUE(conteudo_do_arquivo(exe) == novo);
    struct stat info {};
    ASSERT_EQ(::stat(exe.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u) << "sobrou o temporário";
}

TEST(InstalacaoExecutavel, FalhaDeixaOExecutavelIntactoESemTemporario) {
    const std::string valido = gzip(executavel_falso("novo"));
    struct Caso {
        const char* nome;
        std::string pacote;
        ErroInstalacao erro;
    } casos[] = {
        {"não é gzip", executavel_falso("cru"), ErroInstalacao::descompressao},
        {"gzip cortado", valido.substr(0, valido.size() / 2), ErroInstalacao::descompressao},
        {"lixo depois do gzip", valido + "lixo", ErroInstalacao::descompressao},
        {"gzip de um script", gzip("#!/bin/sh\nrm -rf ~\n"), ErroInstalacao::nao_executavel},
        {"gzip de três bytes", gzip("\x7f" "EL"), ErroInstalacao::nao_executavel},
        {"vazio", "", ErroInstalacao::descompressao},
    };
    for (const auto& c : casos) {
        testes::PastaTemporaria pasta;
        const auto exe = pasta.caminho / "brivo-tui";
        const std::string velho = executavel_falso("velho");
        gravar_conteudo(exe, velho);
        auto preparada = InstalacaoPreparada::preparar(exe);
        ASSERT_TRUE(preparada.ok()) << c.nome;
        auto r = preparada->instalar(c.pacote);
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro().tipo, c.erro) << c.nome << ": " << r.erro().detalhe;
        EXPECT_TRUE(conteudo_do_arquivo(exe) == velho) << c.nome;
        EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u) << c.nome;
    }
}

TEST(InstalacaoExecutavel, PreparadaENaoInstaladaApagaOTemporario) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    gravar_conteudo(exe, executavel_falso("velho"));
    {
        auto preparada = InstalacaoPreparada::preparar(exe);
        ASSERT_TRUE(preparada.ok());
        EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 2u);
    }
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u);
    auto pasta_como_destino = InstalacaoPreparada::preparar(pasta.caminho);
    ASSERT_FALSE(pasta_como_destino.ok());
    EXPECT_EQ(pasta_como_destino.erro().tipo, ErroInstalacao::destino_invalido);
}

// Quem lê o executável enquanto ele é trocado vê o velho ou o novo inteiro: quem já o tinha
// aberto continua no velho, e cada abertura nova vê um dos dois, nunca uma mistura.
TEST(InstalacaoExecutavel, LeitorDuranteATrocaVeVelhoOuNovo) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    const std::string velho = executavel_falso("velho", 2 * 1024 * 1024);
    const std::string novo = executavel_falso("novo", 2 * 1024 * 1024);
    gravar_conteudo(exe, velho);
    std::FILE* aberto = std::fopen(exe.c_str(), "rb");
    ASSERT_NE(aberto, nullptr);
    std::string metade(velho.size() / 2, '\0');
    ASSERT_EQ(std::fread(metade.data(), 1, metade.size(), aberto), metade.size());

    std::atomic<bool> fim{false};
    std::atomic<int> misturas{0}, leituras{0};
    std::thread leitor([&] {
        // Limitado: no máximo 10.000 leituras, e para assim que a troca acaba.
        for (int i = 0; i < 10000 && !fim; ++i) {
            const std::string lido = conteudo_do_arquivo(exe);
            if (lido != velho && lido != novo) ++misturas;
            ++leituras;
        }
    });
    auto preparada = InstalacaoPreparada::preparar(exe);
    ASSERT_TRUE(preparada.ok());
    auto r = preparada->instalar(gzip(novo));
    fim = true;
    leitor.join();
    ASSERT_TRUE(r.ok()) << r.erro().detalhe;
    EXPECT_EQ(misturas, 0) << "em " << leituras << " leituras";

    std::string resto(velho.size() - metade.size(), '\0');
    ASSERT_EQ(std::fread(resto.data(), 1, resto.size(), aberto), resto.size());
    std::fclose(aberto);
    EXPECT_TRUE(metade + resto == velho) << "quem já tinha o arquivo aberto o viu mudar";
    EXPECT_TRUE(conteudo_do_arquivo(exe) == novo);
}

// A pasta de uma instalação do sistema: como root, a permissão da pasta não vale, então o
// teste roda a preparação num processo filho que vira "nobody".
TEST(InstalacaoExecutavel, PastaSemPermissaoFalhaNaPreparacao) {
    testes::PastaTemporaria pasta;
    ::chmod(pasta.caminho.c_str(), 0755);
    const auto exe = pasta.caminho / "brivo-tui";
    const std::string velho = executavel_falso("velho");
    gravar_conteudo(exe, velho);
    ::chmod(exe.c_str(), 0755);
    auto preparar_sem_permissao = [&]() -> std::optional<ErroInstalacao> {
        auto r = InstalacaoPreparada::preparar(exe);
        if (r.ok()) return std::nullopt;
        return r.erro().tipo;
    };
    if (::geteuid() != 0) {
        ::chmod(pasta.caminho.c_str(), 0555);
        auto erro = preparar_sem_permissao();
        ::chmod(pasta.caminho.c_str(), 0755);
        EXPECT_EQ(erro, ErroInstalacao::pasta_sem_permissao);
    } else {
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            // Só chamadas de sistema e a preparação (que não cria threads) no filho.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            auto erro = preparar_sem_permissao();
            ::_exit(!erro ? 11 : *erro == ErroInstalacao::pasta_sem_permissao ? 0 : 12);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
        ASSERT_TRUE(WIFEXITED(estado));
        EXPECT_EQ(WEXITSTATUS(estado), 0) << "10: setuid falhou; 11: preparou; 12: outro erro";
    }
    EXPECT_TRUE(conteudo_do_arquivo(exe) == velho);
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u);
}

}  // namespace
}  // namespace brivo::plataforma
